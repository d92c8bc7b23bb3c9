// The KR and KD record texts. Every host text is read within its field and
// copied as it is, never used as a format.
#include "engine/compose_request.h"

#include <cstring>

#include "common/text.h"
#include "common/text_buffer.h"
#include "host/request_copy.h"

namespace kc::engine {
namespace {

constexpr int kOptionPositions = 20;

// The record text in its fixed buffer; text past its end is dropped.
class RecordText {
public:
    explicit RecordText(char* buffer) : text_(buffer, kRecordTextSize) {}

    void append(const char* literal) { text_.append(literal); }
    void append(const char* text, std::size_t count) { text_.append(text, count); }
    void append(char c) { text_.append(c); }
    // At least two digits, as "%02lld" prints it.
    void appendTwoDigits(long long value) { text_.appendDecimal(value, 2); }

    // A host text field, up to its first zero byte or the field's end.
    template <std::size_t N>
    void appendField(const char (&field)[N]) {
        append(field, strnlen(field, N));
    }

private:
    text::TextBuffer text_;
};

template <std::size_t N>
bool isEmpty(const char (&field)[N]) {
    return field[0] == '\0';
}

bool hasDate(const KeyTime& time) { return time.tm_year >= 100; }

// "GA" or "GD" with year, month and day, each at least two digits. Wide
// arithmetic: the host's members may hold any 32-bit value.
void appendDate(RecordText& text, const char* id, const KeyTime& time) {
    long long year = static_cast<long long>(time.tm_year) - 100;
    long long month = static_cast<long long>(time.tm_mon) + 1;
    long long day = time.tm_mday;
    text.append(id);
    text.appendTwoDigits(year);
    text.appendTwoDigits(month);
    text.appendTwoDigits(day);
    text.append('|');
}

// The 20 option positions, "1" where a chosen option has that number; false
// when the list carries no option at all.
bool buildOptionString(const KeyOptionNode* node, char (&positions)[kOptionPositions + 1]) {
    std::memset(positions, '0', kOptionPositions);
    positions[kOptionPositions] = '\0';
    bool anyOption = false;
    for (int walked = 0; node != nullptr && walked < host::kMostOptionNodes;
         node = node->next, ++walked) {
        const KeyOption* option = node->option;
        if (option == nullptr) continue;
        anyOption = true;
        // The number field need not be terminated: parse a terminated copy.
        char number[sizeof(option->number) + 1];
        std::memcpy(number, option->number, sizeof(option->number));
        number[sizeof(option->number)] = '\0';
        std::int32_t n = text::parseDecimal(number);
        if (n >= 1 && n <= kOptionPositions && option->selected == 1) positions[n - 1] = '1';
    }
    return anyOption;
}

void appendKeyCount(RecordText& text, const KeyRequest& request) {
    if (isEmpty(request.keyCount)) return;
    text.append("KC");
    text.appendField(request.keyCount);
    text.append('|');
}

void appendRoom(RecordText& text, const KeyRequest& request) {
    if (isEmpty(request.roomNumber)) return;
    text.append("RN");
    text.appendField(request.roomNumber);
    text.append('|');
}

void composeKeyRequest(RecordText& text, const KeyRequest& request) {
    // The type's letters after "KR": N, D or O.
    const char* type = request.requestType;
    std::size_t typeLength = strnlen(type, sizeof(request.requestType));
    text.append("WSVorn|KT");
    text.append(type + 2, typeLength - 2);
    text.append('|');
    appendKeyCount(text, request);
    appendRoom(text, request);
    if (hasDate(request.arrival)) appendDate(text, "GA", request.arrival);
    if (hasDate(request.departure)) appendDate(text, "GD", request.departure);
    text.append("DT");
    text.appendTwoDigits(request.departure.tm_hour);
    text.append(':');
    text.appendTwoDigits(request.departure.tm_min);
    text.append('|');
    char positions[kOptionPositions + 1];
    if (buildOptionString(request.options, positions)) {
        text.append("KO");
        text.append(positions);
        text.append('|');
    }
}

void composeKeyDeletion(RecordText& text, const KeyRequest& request) {
    // Room before key count: the reverse of the KR order.
    text.append("WSVorn|");
    appendRoom(text, request);
    appendKeyCount(text, request);
}

}  // namespace

namespace {

// A byte that would end a field or the record, or start another: the field
// separator, and every control byte (STX and ETX among them).
bool breaksTheRecord(char byte) {
    return byte == '|' || static_cast<unsigned char>(byte) < 0x20;
}

template <std::size_t N>
bool fieldBreaksTheRecord(const char (&field)[N]) {
    std::size_t length = strnlen(field, N);
    for (std::size_t i = 0; i < length; ++i) {
        if (breaksTheRecord(field[i])) return true;
    }
    return false;
}

}  // namespace

const char* fieldBreakingTheRecord(const KeyRequest& request) {
    if (fieldBreaksTheRecord(request.requestType)) return "requestType";
    if (fieldBreaksTheRecord(request.keyCount)) return "keyCount";
    if (fieldBreaksTheRecord(request.roomNumber)) return "roomNumber";
    return nullptr;
}

const char* composeRequest(const KeyRequest& request, host::RequestType type, char* output) {
    RecordText text(output);
    if (type.kind() == host::RecordKind::None) return output;

    text.appendField(request.requestType);
    text.append('|');
    if (type.kind() == host::RecordKind::KeyRequest) {
        composeKeyRequest(text, request);
    } else {
        composeKeyDeletion(text, request);
    }
    return output;
}

}  // namespace kc::engine
