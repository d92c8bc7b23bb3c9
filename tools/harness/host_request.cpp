#include "harness/host_request.h"

#include <cstdio>
#include <cstring>

namespace kc::harness {
namespace {

void copyField(char* field, std::size_t fieldSize, const std::string& text) {
    std::size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

KeyTime keyTime(const CalendarDate& date, int hour, int minute) {
    KeyTime time{};
    time.tm_min = minute;
    time.tm_hour = hour;
    time.tm_mday = date.day;
    time.tm_mon = date.month - 1;
    time.tm_year = date.year - 1900;
    return time;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

HostRequest::HostRequest(const RequestSpec& spec) : spec_(spec) {
    copyField(request_.requestType, sizeof request_.requestType, spec.type);
    copyField(request_.roomNumber, sizeof request_.roomNumber, spec.room);
    copyField(request_.keyCount, sizeof request_.keyCount, spec.keys);
    // A mark of the host's own in a reserved field: the module must copy it
    // unchanged into the record it hands back with completeRequest.
    char mark[64];
    std::snprintf(mark, sizeof mark, "kc_harness request of line %d", spec.line);
    copyField(request_.reserved1, sizeof request_.reserved1, mark);
    request_.reserved0 = 0x4B43000000000000ULL | static_cast<unsigned>(spec.line);
    if (spec.arrival) request_.arrival = keyTime(*spec.arrival, 0, 0);
    if (spec.departure) {
        request_.departure = keyTime(*spec.departure, spec.departureHour, spec.departureMinute);
    }

    // The list is built in full before any pointer into the vectors is taken.
    options_.resize(spec.options.size());
    nodes_.resize(spec.options.size());
    for (std::size_t i = 0; i < spec.options.size(); ++i) {
        copyField(options_[i].number, sizeof options_[i].number,
                  std::to_string(spec.options[i]));
        options_[i].selected = 1;
        nodes_[i].option = &options_[i];
        nodes_[i].previous = i > 0 ? &nodes_[i - 1] : nullptr;
        nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
    request_.options = nodes_.empty() ? nullptr : &nodes_[0];

    description_ = spec.type + " room " + spec.room + ", " + spec.keys +
                   (spec.keys == "1" || spec.keys == "01" ? " key" : " keys");
}

std::int64_t HostRequest::expectedTypeCode() const {
    std::string type;
    for (char c : spec_.type) type += upper(c);
    if (type == "KRN") return 61;
    if (type == "KRD") return 62;
    if (type == "KRO") return 63;
    return 69;
}

}  // namespace kc::harness
