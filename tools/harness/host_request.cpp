#include "harness/host_request.h"

#include <cstdio>

#include "host/request_types.h"

namespace kc::harness {
namespace {

hostkit::HostRequest build(const RequestSpec& wanted) {
    hostkit::RequestBuilder builder(wanted.type);
    builder.room(wanted.room).keys(wanted.keys);
    if (wanted.arrival) builder.arrival(wanted.arrival->year, wanted.arrival->month, wanted.arrival->day);
    if (wanted.departure) {
        builder.departure(wanted.departure->year, wanted.departure->month, wanted.departure->day,
                          wanted.departureHour, wanted.departureMinute);
    }
    for (int number : wanted.options) builder.option(number, true);
    return builder.build();
}

}  // namespace

HostRequest::HostRequest(const RequestSpec& wanted) : wanted_(wanted), built_(build(wanted)) {
    // A mark of the host's own in a reserved field: the module must copy it
    // unchanged into the record it hands back with completeRequest.
    KeyRequest& request = *built_.request();
    char mark[64];
    std::snprintf(mark, sizeof mark, "kc_harness request of line %d", wanted.line);
    hostkit::setField(request.reserved1, mark);
    request.reserved0 = 0x4B43000000000000ULL | static_cast<unsigned>(wanted.line);
    description_ = wanted.type + " room " + wanted.room + ", " + wanted.keys +
                   (wanted.keys == "1" || wanted.keys == "01" ? " key" : " keys");
}

std::int64_t HostRequest::expectedTypeCode() const {
    return host::RequestType::of(wanted_.type.c_str()).code();
}

}  // namespace kc::harness
