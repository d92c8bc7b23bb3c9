/*
 * Formats each event of a run as one line of text or one JSON object and hands it to one of two
 * writer functions. The event methods build the whole line first, from a shared prefix and their
 * own fields, and pass it to writeOut or writeErr, which take the mutex. Outside text goes through
 * jsonString or escapedText on the way. At the end, summary prints the totals and derives the exit
 * status through exitStatusOf, the same function a caller can use, so the printed status and the
 * returned one cannot drift apart.
 */
#include "harness/outcome_printer.h"

#include "console/cp1250.h"
#include "harness/json_text.h"

namespace kc::harness {

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Completed: return "completed";
        case Verdict::Failed: return "failed";
        case Verdict::NoOutcome: return "no outcome";
        case Verdict::Lost: return "lost";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new verdict is left out.
    return "?";
}

const char* outcomeName(Outcome outcome) {
    return outcome == Outcome::Completed ? "completed" : "failed";
}

// NoOutcome and Lost match neither expectation. A request marked expect=failed that is released
// without a failRequest is therefore still not as expected.
bool verdictMatches(Verdict verdict, Outcome expected) {
    return (verdict == Verdict::Completed && expected == Outcome::Completed) ||
           (verdict == Verdict::Failed && expected == Outcome::Failed);
}

OutcomePrinter::OutcomePrinter(bool json, bool showDatabase, TextWriter out, TextWriter err)
    : json_(json), showDatabase_(showDatabase), out_(std::move(out)), err_(std::move(err)) {}

std::string OutcomePrinter::textPrefix(const RequestRef& request) const {
    std::string prefix = "line " + std::to_string(request.line);
    if (showDatabase_) prefix += " [db " + std::to_string(request.database) + "]";
    return prefix + " " + escapedText(request.request) + ": ";
}

// Returns an object that is still open: the caller adds its own fields, each with a leading comma,
// and the closing brace. The event name is inserted without escaping and so has to be a plain
// literal.
std::string OutcomePrinter::jsonPrefix(const char* event, const RequestRef& request) const {
    return std::string("{\"event\":\"") + event + "\",\"line\":" + std::to_string(request.line) +
           ",\"database\":" + std::to_string(request.database) +
           ",\"request\":" + jsonString(request.request);
}

void OutcomePrinter::completed(const RequestRef& request, const std::string& answer) {
    if (json_) {
        writeOut(jsonPrefix("completed", request) + ",\"answer\":" + jsonString(answer) + "}");
    } else {
        writeOut(textPrefix(request) + "completed, answer \"" + escapedText(answer) + "\"");
    }
}

void OutcomePrinter::failed(const RequestRef& request, const std::string& text) {
    if (json_) {
        writeOut(jsonPrefix("failed", request) + ",\"text\":" + jsonString(text) + "}");
    } else {
        writeOut(textPrefix(request) + "failed: " + escapedText(text));
    }
}

void OutcomePrinter::released(const RequestRef& request, Verdict verdict, Outcome expected) {
    bool asExpected = verdictMatches(verdict, expected);
    if (json_) {
        writeOut(jsonPrefix("released", request) + ",\"outcome\":\"" + verdictName(verdict) +
                 "\",\"expected\":\"" + outcomeName(expected) +
                 "\",\"as_expected\":" + (asExpected ? "true" : "false") + "}");
    } else {
        writeOut(textPrefix(request) + "released - " + verdictName(verdict) +
                 (asExpected ? ", as expected"
                             : std::string(", NOT AS EXPECTED (expected ") +
                                   outcomeName(expected) + ")"));
    }
}

// The text line leaves out the expected outcome, since a lost request matches none; JSON carries
// it as a field.
void OutcomePrinter::lost(const RequestRef& request, Outcome expected, bool fetched) {
    if (json_) {
        writeOut(jsonPrefix("lost", request) + ",\"fetched\":" + (fetched ? "true" : "false") +
                 ",\"expected\":\"" + outcomeName(expected) + "\"}");
    } else {
        writeOut(textPrefix(request) +
                 (fetched ? "lost - fetched but never released" : "lost - never fetched"));
    }
}

// JSON mode reports this on the output stream without the file name; text mode names the file on
// the error stream. The message goes into the text line as given, so its producer must have made
// it printable, as parseRequestLine does by passing unknown words through quoted.
void OutcomePrinter::malformed(const std::string& file, int line, const std::string& message) {
    if (json_) {
        writeOut("{\"event\":\"malformed\",\"line\":" + std::to_string(line) +
                 ",\"message\":" + jsonString(message) + "}");
    } else {
        writeErr(file + ":" + std::to_string(line) + ": " + message + " (line skipped)");
    }
}

void OutcomePrinter::violation(const std::string& message) {
    // Written in both modes, so a person watching sees a violation even when the output stream
    // goes to another program.
    writeErr("kc_harness: VIOLATION: " + escapedText(message));
    if (json_) writeOut("{\"event\":\"violation\",\"message\":" + jsonString(message) + "}");
}

void OutcomePrinter::moduleOutput(const std::string& text) {
    // Converted before any escaping: jsonString and escapedText expect UTF-8, and single code page
    // bytes above 0x7F would be taken for invalid sequences and lost as U+FFFD.
    std::string utf8 = console::cp1250ToUtf8(text);
    if (json_) {
        writeOut("{\"event\":\"module_output\",\"text\":" + jsonString(utf8) + "}");
    } else {
        writeErr("kc_harness: the module printed: " + escapedText(utf8));
    }
}

// The order of the tests is the order of precedence. A run with one violation that was also
// interrupted gives 4, not 130, and an interrupted run with unexpected outcomes gives 130, not 1.
// The usage and module failure statuses are not decided here.
int exitStatusOf(const Summary& s) {
    if (s.violations > 0) return kExitViolation;
    if (s.interrupted) return kExitInterrupted;
    if (s.notAsExpected > 0 || s.malformed > 0 || s.timedOut) return kExitNotAsExpected;
    return kExitAsExpected;
}

void OutcomePrinter::summary(const Summary& s) {
    const int status = exitStatusOf(s);
    if (json_) {
        // Each field brings its own leading comma, which works because the event member always
        // stands first in the object.
        auto field = [](const char* name, int value) {
            return std::string(",\"") + name + "\":" + std::to_string(value);
        };
        writeOut(std::string("{\"event\":\"summary\"") + field("requests", s.requests) +
                 field("completed", s.completed) + field("failed", s.failed) +
                 field("no_outcome", s.noOutcome) + field("lost", s.lost) +
                 field("not_as_expected", s.notAsExpected) + field("malformed", s.malformed) +
                 field("violations", s.violations) +
                 ",\"timed_out\":" + (s.timedOut ? "true" : "false") +
                 ",\"interrupted\":" + (s.interrupted ? "true" : "false") +
                 field("exit_status", status) + "}");
        return;
    }
    // The totals and the result are two separate writes, so a line from another thread may fall
    // between them.
    writeOut("summary: " + std::to_string(s.requests) + " requests: " +
             std::to_string(s.completed) + " completed, " + std::to_string(s.failed) +
             " failed, " + std::to_string(s.noOutcome) + " without outcome, " +
             std::to_string(s.lost) + " lost; " + std::to_string(s.malformed) +
             " malformed lines; " + std::to_string(s.violations) + " violations");
    // Every reason for the exit status, so the line and the status agree.
    std::string reasons;
    // Puts a separator before every reason but the first, for example: 2 of 5 requests did not end
    // as expected; interrupted.
    auto reason = [&reasons](const std::string& text) {
        reasons += (reasons.empty() ? "" : "; ") + text;
    };
    if (s.notAsExpected > 0) {
        reason(std::to_string(s.notAsExpected) + " of " + std::to_string(s.requests) +
               " requests did not end as expected");
    }
    if (s.malformed > 0) reason(std::to_string(s.malformed) + " malformed lines were skipped");
    if (s.violations > 0) {
        reason(std::to_string(s.violations) + " violations of the host interface");
    }
    if (s.timedOut) reason("the time limit passed");
    if (s.interrupted) reason("interrupted");
    // The status is 0 exactly when none of the conditions above holds, so the reasons are empty in
    // the good case and never empty in the other. A new condition in exitStatusOf needs a matching
    // reason here to keep that true.
    std::string result = status == kExitAsExpected
                             ? std::string("every request ended as expected")
                             : "NOT AS EXPECTED (exit status " + std::to_string(status) + "): " +
                                   reasons;
    writeOut("result: " + result);
}

void OutcomePrinter::note(const std::string& text) { writeErr("kc_harness: " + text); }

// The newline is joined on before the call, so the writer receives a complete line in one piece.
// The mutex is shared with writeErr, which keeps lines apart even when both writers end at the
// same terminal. It is not recursive: a writer that called back into the printer would deadlock.
void OutcomePrinter::writeOut(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    out_(line + "\n");
}

void OutcomePrinter::writeErr(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    err_(line + "\n");
}

}  // namespace kc::harness
