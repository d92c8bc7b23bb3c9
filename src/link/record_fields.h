// The fields of one received record: after the STX, fields each ended by "|",
// the first two bytes of a field its identifier, the rest its value. The first
// field's identifier is the record type.
#pragma once

#include <cstdint>

namespace kc::link {

struct RecordField {
    char identifier[3];  // up to 2 characters
    char value[256];     // up to 255 characters
    RecordField* older;  // the field before this one; null for the first
    RecordField* newer;  // the field after this one; null for the last
};

// Owns the fields of the last record parsed into it.
class FieldList {
public:
    FieldList() = default;
    ~FieldList() { clear(); }
    FieldList(const FieldList&) = delete;
    FieldList& operator=(const FieldList&) = delete;

    void clear();
    bool empty() const { return newest_ == nullptr; }
    const RecordField* newest() const { return newest_; }
    const RecordField* oldest() const;  // the record type's field; null when empty
    // False when the last split ran out of memory: the fields made stay, but
    // the record is not whole, and an answer read from it could be untrue
    // (an OK without its "$2" value, a status lost).
    bool whole() const { return whole_; }

private:
    friend std::int32_t parseRecord(FieldList& list, const char* bytes, std::int32_t count);
    RecordField* newest_ = nullptr;
    bool whole_ = true;
};

// Splits count bytes (as readRecord delivered them) into list, replacing what
// it held. Returns the number of fields made; 0 when the bytes are absent or
// do not begin with STX.
std::int32_t parseRecord(FieldList& list, const char* bytes, std::int32_t count);

// The identifier of the oldest field; "" for an empty list.
const char* recordType(const FieldList& list);

// True when the record has a field besides its type.
bool hasFieldsBesidesType(const FieldList& list);

// The value of the newest field whose identifier equals identifier (ASCII
// letters without regard to case); "" when there is none.
const char* fieldValue(const FieldList& list, const char* identifier);

}  // namespace kc::link
