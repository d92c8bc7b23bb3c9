#include "link/record_fields.h"

#include <cstring>
#include <new>

#include "link/record_frame.h"
#include "common/text.h"

namespace kc::link {

namespace {

constexpr std::size_t kIdentifierMax = sizeof(RecordField::identifier) - 1;
constexpr std::size_t kValueMax = sizeof(RecordField::value) - 1;

}  // namespace

void FieldList::clear() {
    while (newest_ != nullptr) {
        RecordField* older = newest_->older;
        delete newest_;
        newest_ = older;
    }
}

const RecordField* FieldList::oldest() const {
    const RecordField* field = newest_;
    while (field != nullptr && field->older != nullptr) field = field->older;
    return field;
}

std::int32_t parseRecord(FieldList& list, const char* bytes, std::int32_t count) {
    list.clear();
    list.whole_ = true;
    if (bytes == nullptr || count < 1 || bytes[0] != kStx) return 0;

    char identifier[kIdentifierMax + 1];
    char value[kValueMax + 1];
    std::size_t identifierLength = 0;
    std::size_t valueLength = 0;
    std::int32_t fields = 0;

    // The record ends at its ETX, at the first NUL, or after count bytes.
    for (std::int32_t i = 1; i < count && bytes[i] != '\0'; ++i) {
        char byte = bytes[i];
        if (byte == kEtx) break;
        if (byte != '|') {
            if (identifierLength < kIdentifierMax) {
                identifier[identifierLength++] = byte;
            } else if (valueLength < kValueMax) {
                value[valueLength++] = byte;
            }
            continue;
        }
        auto* field = new (std::nothrow) RecordField;
        if (field == nullptr) {
            list.whole_ = false;  // the fields made so far stay
            return fields;
        }
        std::memcpy(field->identifier, identifier, identifierLength);
        field->identifier[identifierLength] = '\0';
        std::memcpy(field->value, value, valueLength);
        field->value[valueLength] = '\0';
        field->older = list.newest_;
        field->newer = nullptr;
        if (list.newest_ != nullptr) list.newest_->newer = field;
        list.newest_ = field;
        ++fields;
        identifierLength = 0;
        valueLength = 0;
    }
    return fields;
}

const char* recordType(const FieldList& list) {
    const RecordField* oldest = list.oldest();
    return oldest != nullptr ? oldest->identifier : "";
}

bool hasFieldsBesidesType(const FieldList& list) {
    const RecordField* oldest = list.oldest();
    return oldest != nullptr && oldest->newer != nullptr;
}

const char* fieldValue(const FieldList& list, const char* identifier) {
    if (identifier == nullptr) return "";
    for (const RecordField* field = list.newest(); field != nullptr; field = field->older) {
        if (text::equalIgnoringCase(field->identifier, identifier)) return field->value;
    }
    return "";
}

}  // namespace kc::link
