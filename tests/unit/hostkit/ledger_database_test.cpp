// The host kit's book-keeping database: what it hands out again, and that
// the ledger hears of every call made without the host's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_calls.h"
#include "hostkit/ledger_database.h"
#include "key_request_builder.h"

namespace {

using kc::hostkit::Id64;
using kc::hostkit::LedgerDatabase;
using kc::hostkit::RequestLedger;

TEST(LedgerDatabase, ARequestReleasedWithoutAnOutcomeIsOfferedAgainFirstUnlessTurnedOff) {
    for (bool offerAgain : {true, false}) {
        SCOPED_TRACE(offerAgain ? "offered again" : "not offered again");
        RequestLedger ledger;
        // The id given here must be the one the fetches below pass, 5/0; any other would be
        // recorded as a violation and fail the last check.
        LedgerDatabase db(ledger, 0, Id64{5, 0});
        db.setOfferAgain(offerAgain);
        kc::test::HostRequest first = kc::test::RequestBuilder("KRN").room("1").build();
        kc::test::HostRequest second = kc::test::RequestBuilder("KRN").room("2").build();
        db.queue(first.request());
        db.queue(second.request());
        KeyRequest* out = kc::host::fetchRequest(db.record(), {5, 0});
        ASSERT_EQ(out, first.request());
        // No completion or failure comes before this release. With the setting on, the first
        // request therefore goes ahead of the second, which is still queued.
        kc::host::releaseRequest(db.record(), out);
        EXPECT_EQ(kc::host::fetchRequest(db.record(), {5, 0}),
                  offerAgain ? first.request() : second.request());
        // Episodes count fetches, not distinct requests: the same record handed out twice still
        // makes two.
        EXPECT_EQ(ledger.episodes().size(), 2u);
        // The second fetch is still unreleased here. Passing true tolerates such an open episode,
        // which check(false) would report. The front() is evaluated only when the expectation
        // fails, so never on an empty list.
        EXPECT_TRUE(ledger.check(true).empty()) << ledger.check(true).front();
    }
}

TEST(LedgerDatabase, CallsOutsideTheHostsRulesAreViolations) {
    RequestLedger ledger;
    LedgerDatabase db(ledger, 3, Id64{5, 1});
    db.expectProtocolId(Id64{9, 0});
    HostDatabase* r = db.record();
    // Straight through the slot: no lock, no busyCount.
    r->checkDatabase(r->context);
    // Through the module's guarded call, with other identifiers.
    kc::host::beginParameters(r, {9, 1});
    kc::host::fetchRequest(r, {5, 0});
    std::vector<std::string> problems = ledger.check(true);
    std::vector<std::string> expected = {
        "checkDatabase on database 3 called without holding the database's lock",
        "checkDatabase on database 3 called without raising busyCount",
        "beginParameters on database 3 with ProtocolId 9/1 (low/high) instead of 9/0",
        "fetchRequest on database 3 with DatabaseId 5/0 (low/high) instead of 5/1",
    };
    // Problems are compared in call order. The direct call breaks two rules; the guarded calls
    // hold the lock and raise busyCount, so each adds only its wrong id: 2 + 1 + 1 = 4.
    EXPECT_EQ(problems, expected);
    EXPECT_EQ(ledger.violationCount(), 4);
}

}  // namespace
