// A protocol instance linked to a keycard system over TCP through
// kc_comm_tcp, as the end-to-end, diagnostics and soak tests set one up, and
// the probe that shows protoIsConnected never keeps a host waiting.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/database.h"
#include "hostkit/protocol_module.h"
#include "test_paths.h"

namespace kc::test {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// "COMM DLL" (kc_comm_tcp beside the test program unless commDll is given),
// "TCP/IP SERVER" and "TCP/IP PORT", then extra, on db (a FakeDatabase or
// a LedgerDatabase).
template <typename Database>
void addTcpLink(Database& db, int port, const std::string& server = "127.0.0.1",
                const Parameters& extra = {}, const std::string& commDll = std::string()) {
    db.addParameter("COMM DLL", commDll.empty() ? libraryPath("kc_comm_tcp") : commDll);
    db.addParameter("TCP/IP SERVER", server);
    db.addParameter("TCP/IP PORT", std::to_string(port));
    for (const auto& p : extra) db.addParameter(p.first, p.second);
}

// protoCreate, protoAddDatabase (db as database 1) and protoStart; the
// instance, or null when one of them failed (then nothing is left behind).
ProtocolInstance* startLinkedInstance(const hostkit::ProtocolExports& api, hostkit::Database& db);

// protoIsConnected asked every few milliseconds for forMs of real time.
struct ConnectionQueries {
    std::int64_t longestMs = 0;  // the longest single call
    bool neverConnected = true;  // every call answered 0
};
ConnectionQueries queryConnection(const hostkit::ProtocolExports& api, ProtocolInstance* instance,
                                  int forMs);

}  // namespace kc::test
