// The fixture of every TCP module test: the module loaded, simulators
// started on free loopback ports, and their traces printed when a test fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "comm_tcp_support.h"
#include "platform/platform.h"
#include "test_paths.h"

namespace kc::test {

class CommTcpTest : public ::testing::Test {
protected:
    // The module is loaded once for the whole program (a load costs tens of
    // milliseconds under Wine); every test makes handles of its own.
    static CommApi& loadedApi() {
        static CommApi shared;
        if (shared.library == nullptr) shared.load();
        return shared;
    }

    CommTcpTest() : api(loadedApi()) {}
    // The tests on these entry points instead (CommApi::inProcess).
    explicit CommTcpTest(CommApi& entryPoints) : api(entryPoints) {}

    void SetUp() override { ASSERT_NE(api.create, nullptr) << libraryPath("kc_comm_tcp"); }

    void TearDown() override {
        for (auto& run : simulators_) {
            (*run)->stop();
            if (HasFailure()) std::printf("--- simulator trace\n%s", run->trace().c_str());
        }
        simulators_.clear();
    }

    // A started simulator; the test fails when it cannot listen.
    kc::sim::Simulator& startSimulator(kc::sim::Options options = kc::sim::Options()) {
        simulators_.push_back(std::make_unique<SimulatorRun>(options));
        kc::sim::Simulator& simulator = **simulators_.back();
        EXPECT_TRUE(simulator.start());
        return simulator;
    }

    // An open link that has taken the simulator's LS off the wire.
    std::unique_ptr<ModuleLink> connect(kc::sim::Simulator& simulator) {
        auto link = std::make_unique<ModuleLink>(api);
        EXPECT_EQ(link->open(simulator.port()), 0);
        std::string ls;
        EXPECT_TRUE(link->nextRecord(&ls));
        EXPECT_TRUE(isLinkRecord(ls, "LS")) << ls;
        return link;
    }

    CommApi& api;

private:
    std::vector<std::unique_ptr<SimulatorRun>> simulators_;
};

}  // namespace kc::test
