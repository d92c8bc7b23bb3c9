// One key request as the host keeps it in its own memory: the KeyRequest
// record with its option list (the host kit's), built from a line of the
// request file. The module reads these records while they are handed out,
// so their addresses never change (the object is neither copied nor moved).
#pragma once

#include <string>
#include <vector>

#include "harness/request_file.h"
#include "hostkit/request_builder.h"
#include "kc/host_database.h"

namespace kc::harness {

class HostRequest {
public:
    explicit HostRequest(const RequestSpec& wanted);
    HostRequest(const HostRequest&) = delete;
    HostRequest& operator=(const HostRequest&) = delete;

    KeyRequest* record() { return built_.request(); }
    const RequestSpec& wanted() const { return wanted_; }
    // "KRN room 101, 2 keys"
    const std::string& description() const { return description_; }
    // The type code the module writes into its copy: 61, 62, 63 or 69.
    std::int64_t expectedTypeCode() const;

private:
    RequestSpec wanted_;
    std::string description_;
    hostkit::HostRequest built_;
};

}  // namespace kc::harness
