// The checker behind the soak and the link fuzz target: it must tell every
// sequence of host operations a module may make from those it may not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_request_builder.h"
#include "log/messages.h"
#include "hostkit/request_ledger.h"

namespace {

using kc::hostkit::Outcome;
using kc::hostkit::RequestLedger;

// Each step stands for one ledger call. The two Complete steps differ only in the record passed:
// the module's own copy, or the very record the host handed out.
enum Step { Describe, FailAnswer, FailGiveUp, FailRefused, CompleteCopy, CompleteHostRecord, Release };

struct Sequence {
    const char* name;
    const char* type;
    int retry;
    std::vector<Step> steps;  // after the fetch
    Outcome outcome;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const Sequence& c, std::ostream* out) { *out << c.name; }

// Any other type, such as the KRX of the refused case, gets 0.
std::int64_t moduleTypeCode(const std::string& type) {
    if (type == "KRN") return 61;
    if (type == "KRD") return 62;
    if (type == "KRO") return 63;
    return type == "KD" ? 69 : 0;
}

class LedgerSequences : public ::testing::TestWithParam<Sequence> {};

// Every case plays one request on database 0 from its fetch through the listed steps, then asks
// the ledger for the outcome it settled on and for its problems.
TEST_P(LedgerSequences, AreClassifiedAndBrokenOnesReported) {
    const Sequence& c = GetParam();
    RequestLedger ledger(c.retry);
    kc::test::HostRequest request = kc::test::RequestBuilder(c.type).room("7").build();
    // The module's copy: the host's fields and the type code of the type.
    kc::test::HostRequest copy = kc::test::RequestBuilder(c.type).room("7").build();
    // The copy has an address of its own, so the ledger cannot tie a completion to its fetch by
    // comparing pointers.
    copy.request()->typeCode = moduleTypeCode(c.type);
    KeyRequest* r = request.request();
    ledger.fetched(0, r);
    for (Step step : c.steps) {
        switch (step) {
            case Describe: ledger.described(0, r); break;
            // All three failures pass the code 0; what sets the calls themselves apart is the
            // text, so changing a message here can change the outcome the ledger finds.
            case FailAnswer: ledger.failed(0, r, 0, "Za zahtjev je primljen odgovor: x"); break;
            case FailGiveUp: ledger.failed(0, r, 0, kc::text::kGiveUpHost.c_str()); break;
            case FailRefused: ledger.failed(0, r, 0, "\x8A" "ifra zahtjeva: KRX"); break;
            case CompleteCopy: ledger.completed(0, copy.request()); break;
            case CompleteHostRecord: ledger.completed(0, r); break;
            case Release: ledger.released(0, r); break;
        }
    }
    kc::hostkit::LedgerSummary summary;
    std::vector<std::string> problems = ledger.check(false, &summary);
    EXPECT_EQ(summary.count(c.outcome), 1);
    // A request released without an outcome is acceptable, as happens at a stop. Only a broken
    // sequence or one never released must give a problem, because check(false) does not excuse
    // open episodes.
    bool acceptable = c.outcome != Outcome::Broken && c.outcome != Outcome::Open;
    EXPECT_EQ(problems.empty(), acceptable) << (problems.empty() ? "" : problems.front());
}

// In the give-up rows the last Describe is not a send: the row named for one send has two. RETRY 1
// allows two sends, so three Describes fit, while RETRY 2 needs three sends and two Describes show
// only one. With broken links RETRY 1 allows up to 2 + 10 = 12 sends: five Describes are 4 sends
// and pass, fourteen are 13 and do not. Row names become test names, so they must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LedgerSequences,
    ::testing::Values(
        Sequence{"Completed", "KRN", 3, {Describe, CompleteCopy, Release}, Outcome::Completed},
        Sequence{"Failed", "KRD", 3, {Describe, Describe, FailAnswer, Release}, Outcome::Failed},
        Sequence{"KdFailedAndCompleted", "KD", 3, {Describe, FailAnswer, CompleteCopy, Release},
                 Outcome::KdFailedAndCompleted},
        Sequence{"GivenUp", "KRO", 1, {Describe, Describe, Describe, FailGiveUp, Release},
                 Outcome::GivenUp},
        Sequence{"Refused", "KRX", 3, {FailRefused, Release}, Outcome::Refused},
        Sequence{"ReleasedAtAStop", "KRN", 3, {Describe, Release}, Outcome::ReleasedUnfinished},
        Sequence{"NeverReleased", "KRN", 3, {Describe, CompleteCopy}, Outcome::Open},
        Sequence{"KrBothFailedAndCompleted", "KRN", 3, {Describe, FailAnswer, CompleteCopy, Release},
                 Outcome::Broken},
        Sequence{"KdErrorNotCompleted", "KD", 3, {Describe, FailAnswer, Release}, Outcome::Broken},
        Sequence{"GivenUpTooEarly", "KRN", 2, {Describe, Describe, FailGiveUp, Release},
                 Outcome::Broken},
        // Sends whose connection broke before their answer wait ended do not
        // count towards RETRY, up to ten of them; with RETRY 0 none is resent.
        Sequence{"GivenUpAfterSendsThatMetABrokenLink", "KRN", 1,
                 {Describe, Describe, Describe, Describe, Describe, FailGiveUp, Release},
                 Outcome::GivenUp},
        Sequence{"GivenUpAfterMoreSendsThanBrokenLinksExplain", "KRN", 1,
                 {Describe, Describe, Describe, Describe, Describe, Describe, Describe, Describe,
                  Describe, Describe, Describe, Describe, Describe, Describe, FailGiveUp, Release},
                 Outcome::Broken},
        Sequence{"GivenUpWithoutRetryAfterOneSend", "KD", 0, {Describe, Describe, FailGiveUp, Release},
                 Outcome::GivenUp},
        Sequence{"GivenUpWithoutRetryAfterTwoSends", "KD", 0,
                 {Describe, Describe, Describe, FailGiveUp, Release}, Outcome::Broken},
        Sequence{"CompletedWithoutASend", "KRN", 3, {CompleteCopy, Release}, Outcome::Broken},
        Sequence{"DescribedAfterTheOutcome", "KRN", 3, {Describe, CompleteCopy, Describe, Release},
                 Outcome::Broken}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// The steps are those of the "Completed" case; the one difference is that the fetched record
// itself is handed back, which alone must make the sequence a problem.
TEST(Ledger, CompletingWithTheHostsRecordIsReportedAtOnce) {
    RequestLedger ledger;
    kc::test::HostRequest request = kc::test::RequestBuilder("KRN").room("7").build();
    ledger.fetched(0, request.request());
    ledger.described(0, request.request());
    ledger.completed(0, request.request());
    ledger.released(0, request.request());
    EXPECT_FALSE(ledger.check(false).empty());
}

TEST(Ledger, OperationsAfterTheReleaseAreReported) {
    RequestLedger ledger;
    kc::test::HostRequest request = kc::test::RequestBuilder("KRN").room("7").build();
    ledger.fetched(0, request.request());
    ledger.described(0, request.request());
    ledger.released(0, request.request());
    // This check shows that the sequence is acceptable up to the release, so whatever is reported
    // later comes from the late calls. Checking does not close the ledger; it goes on recording.
    EXPECT_TRUE(ledger.check(false).empty());
    ledger.failed(0, request.request(), 0, "Za zahtjev je primljen odgovor: x");
    ledger.released(0, request.request());
    // The late failure and the second release are reported separately, one problem each.
    EXPECT_EQ(ledger.check(false).size(), 2u);
}

}  // namespace
