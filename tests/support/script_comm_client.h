// Drives the scriptable test communication module (tests/support/script_comm)
// from a test. The client loads the module by path; a CommLoader that loads
// the same path gets the same library instance, so what the client scripts is
// what the loader's calls meet, and every call the loader makes shows up here.
//
//   ScriptCommClient client;                       // kc_script_comm, reset
//   comm::CommLoader loader;
//   loader.loadModule(client.path().c_str());
//   client.deliver("\x02LS|DA240305|TI140709|\x03");
//   ... run the code under test ...
//   EXPECT_TRUE(client.waitForSends(1, 20000));
//   EXPECT_EQ(client.sends()[0], "\x02LA|...|\x03");
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kc/comm_module.h"

struct ScriptCommControl;
struct ScriptCommPeer;

namespace kc::test {

// One call the module received, in the order they came.
struct CommCall {
    std::string name;  // "commCreate", "commSend", ...
    // The comm handle it was given (commCreate: the handle it returned).
    CommHandle handle = 0;
    // The further arguments: commSend {bytes, count}; commSetParameter
    // {name, value}; commOpen {open argument}; commCheck {mode};
    // commReceive {size}; the numbers in decimal. None for the others.
    std::vector<std::string> args;

    // args[i] as a number (0 when absent).
    long long number(std::size_t i) const;
};

// Clients of one variant share that variant's state (it lives in the module),
// so use one client per variant at a time.
class ScriptCommClient {
public:
    // Loads the variant by base name from beside the test program
    // ("kc_script_comm", "kc_script_comm_nosend", ...) and resets it.
    explicit ScriptCommClient(const std::string& baseName = "kc_script_comm");
    ~ScriptCommClient();  // resets the module and lets go of it
    ScriptCommClient(const ScriptCommClient&) = delete;
    ScriptCommClient& operator=(const ScriptCommClient&) = delete;

    bool loaded() const { return control_ != nullptr; }
    // The full path, for CommLoader::loadModule.
    const std::string& path() const { return path_; }

    // Forgets the script and the record: commOpen and commCheck give 0, an
    // empty receive queue gives 0 at once.
    void reset();

    // --- commReceive script: one item per call, in this order ---
    // The bytes arrive; a call gets as many as its buffer holds and the rest
    // stays for the next call. With delayMs they are due that long after the
    // previous item was taken (or after now, when nothing is queued);
    // calls before that return 0. Delays count on the module's clock
    // (platform::clockMs), so they follow a test's simulated time.
    void deliver(const std::string& bytes, int delayMs = 0);
    // One call returns 0.
    void deliverNothing();
    // One call returns result and places nothing (< 0: an error).
    void deliverResult(std::int32_t result);
    // One call claims count bytes, more than any buffer it is given.
    void deliverAbsurdCount(std::int32_t count) { deliverResult(count); }
    // One call blocks for milliseconds (inside the module, so inside the
    // loader's lock), then returns 0.
    void blockReceive(int milliseconds);
    // With nothing due, commReceive sleeps this long before returning 0.
    void setIdleSleep(int milliseconds);
    // Items not yet taken.
    std::size_t pendingReceives() const;

    // commOpen / commCheck results in turn, then `steady` for every call.
    void scriptOpen(const std::vector<std::int32_t>& results, std::int32_t steady = 0);
    void scriptCheck(const std::vector<std::int32_t>& results, std::int32_t steady = 0);

    // Puts a peer of the test's own in charge of commOpen, commClose,
    // commSend, commReceive and commCheck (null: the script again); while one
    // is set no call is recorded. Set it while the module is not called.
    void setPeer(const ScriptCommPeer* peer);

    // --- the record ---
    std::vector<CommCall> calls() const;
    std::vector<std::string> names() const;  // just the names, in order
    std::size_t countOf(const std::string& name) const;
    std::vector<std::string> sends() const;  // the bytes of every commSend
    std::vector<std::pair<std::string, std::string>> parameters() const;  // commSetParameter
    void clearCalls();

    // Wait (generously) until that many sends / calls of name were made.
    bool waitForSends(std::size_t count, int timeoutMs = 20000) const;
    bool waitForCalls(const std::string& name, std::size_t count, int timeoutMs = 20000) const;

private:
    std::string path_;
    void* library_ = nullptr;
    const ScriptCommControl* control_ = nullptr;
};

}  // namespace kc::test
