// The fixture of a hotel day replayed with the built programs: copies of
// kc_harness (HostA, HostB) and the two modules in a folder of the test's
// own, kc_log run on what they leave there, and the small readers of its
// output the day tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/platform.h"
#include "simulator.h"
#include "test_folder.h"
#include "test_paths.h"

namespace kc::test {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr char kProgramSuffix[] = ".exe";
constexpr char kLibrarySuffix[] = ".dll";
#else
constexpr char kProgramSuffix[] = "";
constexpr char kLibrarySuffix[] = ".so";
#endif

inline int secondsNow() {
    platform::LocalTime t = platform::localTime();
    return t.hour * 3600 + t.minute * 60 + t.second;
}

inline std::string stampToday() {
    platform::LocalTime t = platform::localTime();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", t.year, t.month, t.day);
    return stamp;
}

inline int clockSeconds(const std::string& hhmmss) {
    return std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(3, 2)) * 60 + std::stoi(hhmmss.substr(6, 2));
}

inline int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The value of a summary row ("  requests sent     6").
inline long long row(const std::string& summary, const std::string& name) {
    std::size_t at = summary.find("  " + name + " ");
    if (at == std::string::npos) return -1;
    std::size_t end = summary.find('\n', at);
    return std::atoll(summary.substr(at + 2 + name.size(), end - at - 2 - name.size()).c_str());
}

// A request record as the keycard system received it: when (seconds of the
// day), its type and its room.
struct Received {
    int at;
    std::string type, room;
};

// Every request record the simulator receives, stamped as it comes in.
class ReceivedRequests {
public:
    void attach(sim::Options& options) {
        options.requestSink = [this](const sim::RequestSeen& seen) {
            std::smatch m;
            if (!std::regex_search(seen.body, m, std::regex("^(KR[NDO]|KD)\\|.*\\|RN(\\d+)\\|"))) return;
            std::lock_guard<std::mutex> guard(mutex_);
            all_.push_back({secondsNow(), m[1], m[2]});
        };
    }
    std::vector<Received> all() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return all_;
    }
    bool has(const std::string& room) const {
        for (const Received& r : all()) {
            if (r.room == room) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Received> all_;
};

// The rooms of a day's requests: 401 up, KRD every third, the others KRN.
inline std::string requestsOfRooms(int first, int count) {
    std::string requests;
    for (int i = 0; i < count; ++i) {
        requests += std::string(i % 3 == 2 ? "KRD" : "KRN") + " room=" + std::to_string(first + i) + " keys=1\n";
    }
    return requests;
}

class MixedDay : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("mixed_day");
        work = folder_->path();
        const std::string bin = binaryDirectory();
        for (const char* host : {"HostA", "HostB"}) {
            fs::copy_file(bin + "kc_harness" + kProgramSuffix, path(std::string(host) + kProgramSuffix));
        }
        for (const char* module : {"kc_protocol", "kc_comm_tcp"}) {
            fs::copy_file(bin + module + kLibrarySuffix, path(std::string(module) + kLibrarySuffix));
        }
        kcLog = bin + "kc_log" + kProgramSuffix;
    }

    std::string path(const std::string& name) const { return (work / name).string(); }

    bool startHost(BackgroundProcess& host, const std::string& name, int port, const std::string& requests,
                   const std::string& retry = "1", const std::string& timeoutKr = "3") {
        std::ofstream(path(name + ".requests"), std::ios::binary) << requests;
        return host.start(path(name + kProgramSuffix),
                          {"--port", std::to_string(port), "--retry", retry, "--timeout-kr", timeoutKr, "--timeout-s",
                           "600", path(name + ".requests")},
                          path(name + ".out"));
    }

    ProcessResult kcLogRun(const std::vector<std::string>& args, const std::string& name) {
        return runProcess(kcLog, args, path(name), 120000);
    }

    // HostA's fourteen requests from room 401 on, to a keycard system that
    // answers each after 300 ms and records every request it receives.
    struct RecordedDay {
        ReceivedRequests received;  // outlives the simulator that fills it
        std::optional<sim::Simulator> simulator;
        BackgroundProcess host;  // stopped before the simulator goes
    };
    void startRecordedDay(RecordedDay& day) {
        sim::Options a;
        a.quiet = true;
        a.answerDelayMs = 300;
        day.received.attach(a);
        day.simulator.emplace(a);
        ASSERT_TRUE(day.simulator->start());
        ASSERT_TRUE(startHost(day.host, "HostA", day.simulator->port(), requestsOfRooms(401, 14)));
    }

    std::optional<TestFolder> folder_;  // of the test's own, kept when it failed
    fs::path work;
    std::string kcLog;
};

}  // namespace kc::test
