#include "harness/host_request.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "host/request_types.h"
#include "hostkit/database.h"

namespace kc::harness {
namespace {

void copyField(char* field, std::size_t fieldSize, const std::string& text) {
    hostkit::writeText(field, static_cast<std::int32_t>(fieldSize - 1), text);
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


}  // namespace

HostRequest::HostRequest(const RequestSpec& wanted) : wanted_(wanted) {
    copyField(request_.requestType, sizeof request_.requestType, wanted.type);
    copyField(request_.roomNumber, sizeof request_.roomNumber, wanted.room);
    copyField(request_.keyCount, sizeof request_.keyCount, wanted.keys);
    // A mark of the host's own in a reserved field: the module must copy it
    // unchanged into the record it hands back with completeRequest.
    char mark[64];
    std::snprintf(mark, sizeof mark, "kc_harness request of line %d", wanted.line);
    copyField(request_.reserved1, sizeof request_.reserved1, mark);
    request_.reserved0 = 0x4B43000000000000ULL | static_cast<unsigned>(wanted.line);
    if (wanted.arrival) request_.arrival = keyTime(*wanted.arrival, 0, 0);
    if (wanted.departure) {
        request_.departure = keyTime(*wanted.departure, wanted.departureHour, wanted.departureMinute);
    }

    // The list is built in full before any pointer into the vectors is taken.
    options_.resize(wanted.options.size());
    nodes_.resize(wanted.options.size());
    for (std::size_t i = 0; i < wanted.options.size(); ++i) {
        copyField(options_[i].number, sizeof options_[i].number,
                  std::to_string(wanted.options[i]));
        options_[i].selected = 1;
        nodes_[i].option = &options_[i];
        nodes_[i].previous = i > 0 ? &nodes_[i - 1] : nullptr;
        nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
    request_.options = nodes_.empty() ? nullptr : &nodes_[0];

    description_ = wanted.type + " room " + wanted.room + ", " + wanted.keys +
                   (wanted.keys == "1" || wanted.keys == "01" ? " key" : " keys");
}

std::int64_t HostRequest::expectedTypeCode() const {
    return host::RequestType::of(wanted_.type.c_str()).code();
}

}  // namespace kc::harness
