// The request types the module sends, in one list: each type's text as the
// host writes it in requestType (any letter case), the type code the
// module's copy carries, and the record it goes out as. The dispatch parses
// a fetched request's type once into a RequestType, which the copy and the
// record's composition take; the tools decide a type by the same list. A
// type added here is accepted, copied and composed at once.
#pragma once

#include <cstddef>

#include "common/text.h"

namespace kc::host {

// KeyRequest: a KR record ("KR" and the type's letters after it), answered
// within TIMEOUT KR; KeyDeletion: a KD record, answered within TIMEOUT.
enum class RecordKind { None, KeyRequest, KeyDeletion };

// X(id, text, code, kind)
#define KC_REQUEST_TYPES(X) \
    X(Krn, "KRN", 61, KeyRequest) \
    X(Krd, "KRD", 62, KeyRequest) \
    X(Kro, "KRO", 63, KeyRequest) \
    X(Kd, "KD", 69, KeyDeletion)

// Each type by name, for a switch over them; None: a type the list lacks.
enum class RequestTypeId {
#define KC_REQUEST_TYPE_ID(id, text, code, kind) id,
    KC_REQUEST_TYPES(KC_REQUEST_TYPE_ID)
#undef KC_REQUEST_TYPE_ID
    None
};

struct RequestTypeRow {
    RequestTypeId id;
    const char* text;
    long long code;
    RecordKind kind;
};

inline constexpr RequestTypeRow kRequestTypes[] = {
#define KC_REQUEST_TYPE_ROW(id, text, code, kind) {RequestTypeId::id, text, code, RecordKind::kind},
    KC_REQUEST_TYPES(KC_REQUEST_TYPE_ROW)
#undef KC_REQUEST_TYPE_ROW
};
inline constexpr std::size_t kRequestTypeCount = static_cast<std::size_t>(RequestTypeId::None);
static_assert(kRequestTypeCount == sizeof kRequestTypes / sizeof kRequestTypes[0]);

// A request's type as parsed from its text: one row of the list, or none.
class RequestType {
public:
    RequestType() = default;  // none

    // The row whose text equals requestType without regard to the case of
    // A-Z; none for any other text and for null. The comparison stops at the
    // first difference, so it reads at most one byte beyond the length of a
    // listed type, terminated or not.
    static RequestType of(const char* requestType) {
        if (requestType == nullptr) return RequestType();
        for (const RequestTypeRow& row : kRequestTypes) {
            if (text::equalIgnoringCase(requestType, row.text)) return RequestType(&row);
        }
        return RequestType();
    }

    bool known() const { return row_ != nullptr; }
    RequestTypeId id() const { return row_ != nullptr ? row_->id : RequestTypeId::None; }
    // The type code of the module's copy; 0 for none.
    long long code() const { return row_ != nullptr ? row_->code : 0; }
    RecordKind kind() const { return row_ != nullptr ? row_->kind : RecordKind::None; }
    // The listed text (upper case); empty for none.
    const char* text() const { return row_ != nullptr ? row_->text : ""; }

private:
    explicit RequestType(const RequestTypeRow* row) : row_(row) {}
    const RequestTypeRow* row_ = nullptr;
};

}  // namespace kc::host
