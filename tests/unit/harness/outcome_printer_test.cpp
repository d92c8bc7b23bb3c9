// What the harness prints: outside texts never break a line, and the
// closing result line says what the exit status says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/outcome_printer.h"

namespace kc::harness {
namespace {

struct Printed {
    std::string out, err;
    // Declared after the strings because its callbacks append to them. They hold this object's
    // address, so a Printed must not be copied or moved.
    OutcomePrinter printer;
    explicit Printed(bool json)
        : printer(json, false, [this](const std::string& t) { out += t; },
                  [this](const std::string& t) { err += t; }) {}
};

std::size_t lineCount(const std::string& text) {
    std::size_t n = 0;
    // The comparison adds 1 for each line feed and 0 for other characters.
    for (char c : text) n += c == '\n';
    return n;
}

TEST(OutcomePrinterText, PeerAndModuleBytesAreEscapedAsInJson) {
    Printed p(false);
    RequestRef request{3, 1, "KRN room 101, 1 key"};
    // A CR LF in "$2" would forge an outcome line; ESC would reach the terminal.
    p.printer.completed(request, "4711\r\nline 9 KRN room 1, 1 key: released - completed\x1b[2J");
    p.printer.failed(request, "Gre\xC5\xA1ka\ttab");
    p.printer.moduleOutput("Can't open x\r\ny");
    EXPECT_EQ(p.out,
              "line 3 KRN room 101, 1 key: completed, answer \"4711\\r\\nline 9 KRN room 1, 1 key: "
              "released - completed\\u001b[2J\"\n"
              "line 3 KRN room 101, 1 key: failed: Gre\xC5\xA1ka\\ttab\n");
    // Two outcomes must give two real line feeds: those inside the answer are now a backslash and
    // a letter. The UTF-8 pair C5 A1 passes unchanged.
    EXPECT_EQ(lineCount(p.out), 2u);
    // As text, the module's own output goes to err, apart from the outcomes; in JSON it is an
    // event in out.
    EXPECT_EQ(p.err, "kc_harness: the module printed: Can't open x\\r\\ny\n");
}

TEST(OutcomePrinterJson, ModuleOutputIsAnEventOfItsOwn) {
    Printed p(true);
    // Code page 1250 from the module: 0x9A is "š".
    p.printer.moduleOutput("Can't open d:\\log\\kc.log.20240101,error 2 \x9A");
    EXPECT_EQ(p.out,
              "{\"event\":\"module_output\",\"text\":\"Can't open d:\\\\log\\\\kc.log.20240101,"
              "error 2 \xC5\xA1\"}\n");
}

struct ResultCase {
    const char* name;
    Summary summary;
    int status;
    const char* result;  // the text after "result: "
};

TEST(OutcomePrinterSummary, ResultLineAgreesWithTheExitStatus) {
    auto summary = [](int notAsExpected, int malformed, int violations, bool timedOut,
                      bool interrupted) {
        // Fields not set here keep the defaults of Summary, so each case differs only in the five
        // arguments.
        Summary s;
        s.requests = 4;
        s.notAsExpected = notAsExpected;
        s.malformed = malformed;
        s.violations = violations;
        s.timedOut = timedOut;
        s.interrupted = interrupted;
        return s;
    };
    // Each cause gives its own part of the text, joined by "; ". With one request not as expected
    // and the time limit passed, both are named and the status is 1.
    const ResultCase cases[] = {
        {"all as expected", summary(0, 0, 0, false, false), 0, "every request ended as expected"},
        {"malformed line", summary(0, 1, 0, false, false), 1,
         "NOT AS EXPECTED (exit status 1): 1 malformed lines were skipped"},
        {"violation", summary(0, 0, 2, false, false), 4,
         "NOT AS EXPECTED (exit status 4): 2 violations of the host interface"},
        {"not as expected and timed out", summary(1, 0, 0, true, false), 1,
         "NOT AS EXPECTED (exit status 1): 1 of 4 requests did not end as expected; the time "
         "limit passed"},
        {"interrupted", summary(0, 0, 0, false, true), 130,
         "NOT AS EXPECTED (exit status 130): interrupted"},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exitStatusOf(c.summary), c.status);
        Printed text(false);
        text.printer.summary(c.summary);
        std::size_t at = text.out.find("result: ");
        ASSERT_NE(at, std::string::npos);
        // Compares everything from "result: " to the end, so this must be the last line printed.
        EXPECT_EQ(text.out.substr(at), std::string("result: ") + c.result + "\n");
        Printed json(true);
        json.printer.summary(c.summary);
        // The closing brace is part of the search: it makes exit_status the last key and keeps a 1
        // from matching the start of 130.
        EXPECT_NE(json.out.find(",\"exit_status\":" + std::to_string(c.status) + "}"),
                  std::string::npos)
            << json.out;
    }
}

}  // namespace
}  // namespace kc::harness
