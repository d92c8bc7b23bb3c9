// The connection's log is written by a thread of its own, which waits on
// the module's clock for a day file that another process holds. Another
// process of this program holding the files beside the executable must not
// reach this one (process_log_folder.h): on simulated time those waits would
// move the clock under a test's feet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/event_log.h"
#include "log/log_files.h"
#include "log/log_names.h"
#include "platform/platform.h"
#include "scripted_network.h"
#include "simulated_time.h"
#include "tcp_connection.h"

namespace kc::test {
namespace {

using Answer = ScriptedNetwork::Answer;

// The TCP log's two day files where a process of this program would write
// them with the system's own executable path.
std::vector<std::string> sharedDayFiles() {
    log::EventLog protocolLog(platform::defaultSystemCalls().executablePath());
    log::EventLog tcpLog = protocolLog.companion("kc_comm_tcp");
    std::vector<std::string> paths;
    for (const std::string& base : {tcpLog.logBaseName(), tcpLog.indexBaseName()}) {
        char path[1024];
        EXPECT_TRUE(log::names::composeDayPath(path, sizeof path, tcpLog.directory(), base,
                                               platform::localTime()));
        paths.push_back(path);
    }
    return paths;
}

TEST(ConnectionLogFolder, FilesHeldBesideTheExecutableDoNotMoveTheClock) {
    const platform::FileOps& system = platform::defaultSystemCalls().files;
    std::vector<int> held;
    for (const std::string& path : sharedDayFiles()) {
        held.push_back(system.openExclusive(path.c_str(), true));
        ASSERT_GE(held.back(), 0) << path;
    }
    SimulatedTime time{1000};
    {
        ScriptedNetwork net;
        tcp::Connection connection;
        connection.setParameter("TCP/IP SERVER", "127.0.0.1");
        connection.setParameter("TCP/IP PORT", "5000");
        net.answer(5000, Answer::Accept);
        while (connection.open() == tcp::Connection::kStillConnecting) time.advance(100);
        net.closeByPeer();
        EXPECT_NE(connection.check(1), 0);
    }  // the connection's end writes every line still queued
    for (int fd : held) system.close(fd);
    EXPECT_EQ(time.pausesOf(log::files::kRetryPauseMs), 0u);
}

}  // namespace
}  // namespace kc::test
