// Prints what happens to each request as it happens, as text lines or as JSON
// lines, and the summary at the end. Safe to call from any thread: each line
// is written whole and flushed at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "harness/request_file.h"

namespace kc::harness {

// How a request ended, as the host saw it at its release.
enum class Verdict {
    Completed,  // completeRequest, no failRequest
    Failed,     // failRequest (a KD may also have been completed)
    NoOutcome,  // released without either
    Lost,       // never released
};

const char* verdictName(Verdict verdict);
const char* outcomeName(Outcome outcome);
bool verdictMatches(Verdict verdict, Outcome expected);

struct RequestRef {
    int line = 0;
    int database = 0;      // 1..N
    std::string request;   // the host's description
};

struct Summary {
    int requests = 0;
    int completed = 0;
    int failed = 0;
    int noOutcome = 0;
    int lost = 0;
    int notAsExpected = 0;
    int malformed = 0;
    int violations = 0;
    bool interrupted = false;
    bool timedOut = false;
};

// Exit statuses (also in the usage text).
enum ExitStatus {
    kExitAsExpected = 0,
    kExitNotAsExpected = 1,
    kExitUsage = 2,
    kExitModuleFailed = 3,
    kExitViolation = 4,
    kExitInterrupted = 130,
};

// The exit status of a finished run; the summary's result line says the same.
int exitStatusOf(const Summary& summary);

// Writes a piece of UTF-8 text (whole lines) to one output stream.
using TextWriter = std::function<void(const std::string& text)>;

class OutcomePrinter {
public:
    // showDatabase: name the database in text lines (several databases).
    // out takes the outcomes, err the remarks and violations.
    OutcomePrinter(bool json, bool showDatabase, TextWriter out, TextWriter err);

    // Texts are UTF-8 (converted from the module's code page by the caller).
    void completed(const RequestRef& request, const std::string& answer);
    void failed(const RequestRef& request, const std::string& text);
    void released(const RequestRef& request, Verdict verdict, Outcome expected);
    // fetched: handed out but never given back; otherwise never fetched.
    void lost(const RequestRef& request, Outcome expected, bool fetched);
    void malformed(const std::string& file, int line, const std::string& message);
    // A broken rule of the host interface: always on the error stream, and
    // also as a JSON line in JSON mode.
    void violation(const std::string& message);
    // What the module printed to the standard output (code page 1250 bytes):
    // a JSON line of its own, or a remark on the error stream.
    void moduleOutput(const std::string& text);
    void summary(const Summary& summary);
    // A remark for the person watching (progress, fatal errors): error stream.
    void note(const std::string& text);

private:
    std::string textPrefix(const RequestRef& request) const;
    std::string jsonPrefix(const char* event, const RequestRef& request) const;
    void writeOut(const std::string& line);
    void writeErr(const std::string& line);

    bool json_;
    bool showDatabase_;
    TextWriter out_;
    TextWriter err_;
    std::mutex mutex_;
};

}  // namespace kc::harness
