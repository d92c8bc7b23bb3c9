// The KR and KD record texts. Every host text is read within its field and
// printed through "%s"-style bounds, never used as a format.
#include "engine/compose_request.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace kc::engine {
namespace {

constexpr int kOptionPositions = 20;

// Appends formatted text to a fixed buffer; output past its end is dropped,
// and the buffer stays terminated.
class RecordText {
public:
    explicit RecordText(char* buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

    void append(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        if (used_ >= kRecordTextSize - 1) return;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer_ + used_, kRecordTextSize - used_, format, args);
        va_end(args);
        if (n > 0) used_ += n < kRecordTextSize - used_ ? n : kRecordTextSize - 1 - used_;
    }

    // A host text field, up to its first zero byte or the field's end.
    template <std::size_t N>
    void appendField(const char (&field)[N]) {
        append("%.*s", static_cast<int>(strnlen(field, N)), field);
    }

private:
    char* buffer_;
    int used_ = 0;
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
    text.append("%s%02lld%02lld%02lld|", id, year, month, day);
}

// The 20 option positions, "1" where a chosen option has that number; false
// when the list carries no option at all.
bool buildOptionString(const KeyOptionNode* node, char (&positions)[kOptionPositions + 1]) {
    std::memset(positions, '0', kOptionPositions);
    positions[kOptionPositions] = '\0';
    bool anyOption = false;
    for (; node != nullptr; node = node->next) {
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
    text.append("|");
}

void appendRoom(RecordText& text, const KeyRequest& request) {
    if (isEmpty(request.roomNumber)) return;
    text.append("RN");
    text.appendField(request.roomNumber);
    text.append("|");
}

void composeKeyRequest(RecordText& text, const KeyRequest& request) {
    const char* type = request.requestType;
    std::size_t typeLength = strnlen(type, sizeof(request.requestType));
    text.append("WSVorn|KT%.*s|", static_cast<int>(typeLength - 2), type + 2);
    appendKeyCount(text, request);
    appendRoom(text, request);
    if (hasDate(request.arrival)) appendDate(text, "GA", request.arrival);
    if (hasDate(request.departure)) appendDate(text, "GD", request.departure);
    text.append("DT%02d:%02d|", static_cast<int>(request.departure.tm_hour),
                static_cast<int>(request.departure.tm_min));
    char positions[kOptionPositions + 1];
    if (buildOptionString(request.options, positions)) text.append("KO%s|", positions);
}

void composeKeyDeletion(RecordText& text, const KeyRequest& request) {
    // Room before key count: the reverse of the KR order.
    text.append("WSVorn|");
    appendRoom(text, request);
    appendKeyCount(text, request);
}

}  // namespace

const char* composeRequest(const KeyRequest& request, char* output) {
    RecordText text(output);
    // Both comparisons stop at the first differing byte, within the field.
    bool keyRequest = text::equalIgnoringCaseN(request.requestType, "KR", 2);
    bool keyDeletion = !keyRequest && text::equalIgnoringCase(request.requestType, "KD");
    if (!keyRequest && !keyDeletion) return output;

    text.appendField(request.requestType);
    text.append("|");
    if (keyRequest) {
        composeKeyRequest(text, request);
    } else {
        composeKeyDeletion(text, request);
    }
    return output;
}

}  // namespace kc::engine
