#include "hostkit/request_builder.h"

#include <cstring>
#include <utility>

namespace kc::hostkit {
namespace {

// Bytes that differ from field to field and from position to position.
void fillPattern(void* field, std::size_t size, unsigned char seed, unsigned salt) {
    auto* bytes = static_cast<unsigned char*>(field);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + salt * 37u + i * 7u + 1u);
    }
}

void fillOption(KeyOption& option, bool hasSeed, unsigned char seed, bool hasPadding,
                unsigned char padByte) {
    if (hasSeed) fillPattern(&option.reserved0, sizeof(option.reserved0), seed, 20);
    if (hasPadding) std::memset(option.padding, padByte, sizeof(option.padding));
}

template <typename T>
void appendBytes(std::vector<unsigned char>& out, const T* object) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(object);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

KeyTime calendarTime(int year, int month, int day, int hour, int minute, int second) {
    KeyTime time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// ---- HostRequest ----

HostRequest::HostRequest() : record_(std::make_unique<KeyRequest>()) {
    std::memset(record_.get(), 0, sizeof(KeyRequest));
}

HostRequest::HostRequest(HostRequest&&) noexcept = default;
HostRequest& HostRequest::operator=(HostRequest&&) noexcept = default;
HostRequest::~HostRequest() = default;

KeyOptionNode* HostRequest::appendNode(std::unique_ptr<KeyOption> option) {
    auto node = std::make_unique<KeyOptionNode>();
    node->option = option.get();
    node->previous = nodeOrder_.empty() ? nullptr : nodeOrder_.back();
    node->next = nullptr;
    if (nodeOrder_.empty()) {
        record_->options = node.get();
    } else {
        nodeOrder_.back()->next = node.get();
    }
    nodeOrder_.push_back(node.get());
    if (option) ownedOptions_.push_back(std::move(option));
    ownedNodes_.push_back(std::move(node));
    return nodeOrder_.back();
}

KeyOption* HostRequest::addRawOption(const std::string& numberText, unsigned char selected) {
    auto option = std::make_unique<KeyOption>();
    std::memset(option.get(), 0, sizeof(KeyOption));
    fillOption(*option, hasReservedSeed_, reservedSeed_, hasPadding_, padByte_);
    setField(option->number, numberText);
    option->selected = selected;
    return appendNode(std::move(option))->option;
}

KeyOption* HostRequest::addOption(int number, bool selected) {
    return addRawOption(std::to_string(number), selected ? 1 : 0);
}

KeyOptionNode* HostRequest::addNullNode() { return appendNode(nullptr); }

KeyOption* HostRequest::optionAt(std::size_t index) const {
    return index < nodeOrder_.size() ? nodeOrder_[index]->option : nullptr;
}

std::vector<unsigned char> HostRequest::snapshot() const {
    std::vector<unsigned char> bytes;
    appendBytes(bytes, record_.get());
    for (const KeyOptionNode* node : nodeOrder_) {
        appendBytes(bytes, node);
        if (node->option != nullptr) appendBytes(bytes, node->option);
    }
    return bytes;
}

// ---- RequestBuilder ----

RequestBuilder::RequestBuilder(std::string requestType) : requestType_(std::move(requestType)) {}

RequestBuilder& RequestBuilder::type(std::string requestType) {
    requestType_ = std::move(requestType);
    return *this;
}

RequestBuilder& RequestBuilder::room(std::string roomNumber) {
    room_ = std::move(roomNumber);
    return *this;
}

RequestBuilder& RequestBuilder::keys(std::string keyCount) {
    keys_ = std::move(keyCount);
    return *this;
}

RequestBuilder& RequestBuilder::answerValue(std::string value) {
    answerValue_ = std::move(value);
    return *this;
}

RequestBuilder& RequestBuilder::typeCode(std::int64_t code) {
    typeCode_ = code;
    return *this;
}

RequestBuilder& RequestBuilder::arrival(int year, int month, int day) {
    arrival_ = calendarTime(year, month, day);
    return *this;
}

RequestBuilder& RequestBuilder::departure(int year, int month, int day, int hour, int minute) {
    departure_ = calendarTime(year, month, day, hour, minute);
    return *this;
}

RequestBuilder& RequestBuilder::arrivalTime(const KeyTime& time) {
    arrival_ = time;
    return *this;
}

RequestBuilder& RequestBuilder::departureTime(const KeyTime& time) {
    departure_ = time;
    return *this;
}

RequestBuilder& RequestBuilder::options(std::initializer_list<OptionChoice> list) {
    for (const OptionChoice& choice : list) option(choice.number, choice.selected);
    return *this;
}

RequestBuilder& RequestBuilder::option(int number, bool selected) {
    return rawOption(std::to_string(number), selected ? 1 : 0);
}

RequestBuilder& RequestBuilder::rawOption(std::string numberText, unsigned char selected) {
    options_.push_back({false, std::move(numberText), selected});
    return *this;
}

RequestBuilder& RequestBuilder::nullOption() {
    options_.push_back({true, std::string(), 0});
    return *this;
}

RequestBuilder& RequestBuilder::reserved(unsigned char seed) {
    hasReservedSeed_ = true;
    reservedSeed_ = seed;
    return *this;
}

RequestBuilder& RequestBuilder::padding(unsigned char padByte) {
    hasPadding_ = true;
    padByte_ = padByte;
    return *this;
}

HostRequest RequestBuilder::build() const {
    HostRequest host;
    host.hasReservedSeed_ = hasReservedSeed_;
    host.reservedSeed_ = reservedSeed_;
    host.hasPadding_ = hasPadding_;
    host.padByte_ = padByte_;

    KeyRequest& r = *host.request();
    if (hasReservedSeed_) {
        fillPattern(&r.reserved0, sizeof(r.reserved0), reservedSeed_, 0);
        fillPattern(r.reserved1, sizeof(r.reserved1), reservedSeed_, 1);
        fillPattern(r.reserved2, sizeof(r.reserved2), reservedSeed_, 2);
        fillPattern(r.reserved3, sizeof(r.reserved3), reservedSeed_, 3);
        fillPattern(r.reserved4, sizeof(r.reserved4), reservedSeed_, 4);
        fillPattern(r.reserved5, sizeof(r.reserved5), reservedSeed_, 5);
        fillPattern(r.reserved6, sizeof(r.reserved6), reservedSeed_, 6);
        fillPattern(r.reserved7, sizeof(r.reserved7), reservedSeed_, 7);
    }
    if (hasPadding_) {
        std::memset(r.padding0, padByte_, sizeof(r.padding0));
        std::memset(r.padding1, padByte_, sizeof(r.padding1));
        std::memset(r.padding2, padByte_, sizeof(r.padding2));
#if KC_POINTER_32
        std::memset(r.padding3, padByte_, sizeof(r.padding3));
#endif
    }
    setField(r.requestType, requestType_);
    setField(r.keyCount, keys_);
    setField(r.roomNumber, room_);
    setField(r.answerValue, answerValue_);
    r.typeCode = typeCode_;
    r.arrival = arrival_;
    r.departure = departure_;

    for (const PendingOption& pending : options_) {
        if (pending.isNull) {
            host.addNullNode();
        } else {
            host.addRawOption(pending.numberText, pending.selected);
        }
    }
    return host;
}

// ---- list helpers ----

std::vector<std::string> optionNumbers(const KeyOptionNode* first) {
    std::vector<std::string> numbers;
    for (const KeyOptionNode* node = first; node != nullptr; node = node->next) {
        if (node->option == nullptr) {
            numbers.emplace_back("(null)");
        } else {
            const char* number = node->option->number;
            numbers.emplace_back(number, strnlen(number, sizeof(node->option->number)));
        }
    }
    return numbers;
}

std::vector<int> selectedBytes(const KeyOptionNode* first) {
    std::vector<int> selected;
    for (const KeyOptionNode* node = first; node != nullptr; node = node->next) {
        selected.push_back(node->option != nullptr ? node->option->selected : -1);
    }
    return selected;
}

}  // namespace kc::hostkit
