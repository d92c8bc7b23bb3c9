// The harness's databases and ledger seen from the module's side: the tests
// call the record's operations as a protocol module does (lock held,
// busyCount raised) and check what the host reports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include "harness/harness_host.h"
#include "platform/host_lock.h"
#include "platform/platform.h"

namespace kc::harness {
namespace {

// The module's own copy of a request: every field, its own option list in
// reverse order, and the type code.
struct ModuleCopy {
    KeyRequest record{};
    std::vector<KeyOption> options;
    // The record points into nodes and these point into options, so the object must outlive each
    // call that gets its record. A memberwise copy would still point into the first object's
    // vectors.
    std::vector<KeyOptionNode> nodes;

    ModuleCopy(const KeyRequest& host, std::int64_t typeCode) {
        // Copying the bytes takes reserved fields along too; the host compares these, as the "copy
        // differs" case shows.
        std::memcpy(&record, &host, sizeof record);
        // The copied pointer still leads to the host's own list and must be dropped before the new
        // list is built, or the first new node would be linked to the host's nodes.
        record.options = nullptr;
        for (const KeyOptionNode* n = host.options; n != nullptr; n = n->next) {
            if (n->option != nullptr) options.push_back(*n->option);
        }
        // Sized once before addresses are taken; if either vector grew later, the pointers set in
        // the loop would dangle.
        nodes.resize(options.size());
        for (std::size_t i = 0; i < options.size(); ++i) {
            nodes[i].option = &options[i];
            // Each node goes in front of the list so far, which reverses it: options 1,3 become 3,
            // then 1. The new head keeps its null previous pointer until another node is put
            // before it.
            nodes[i].next = record.options;
            if (record.options != nullptr) record.options->previous = &nodes[i];
            record.options = &nodes[i];
        }
        // Set apart from the copied bytes so that a test can also hand in a code that does not fit
        // the request.
        record.typeCode = typeCode;
    }
};

// The harness's databases and ledger, with the calls a module makes on them.
class ModuleSide {
public:
    // Must run before the other calls, since it creates the ledger they use. It has to stay void
    // because ASSERT_TRUE can only be used in a function without a return value.
    void serve(const std::vector<std::string>& lines, int databaseCount = 1) {
        std::vector<RequestSpec> specs;
        int line = 0;
        for (const std::string& text : lines) {
            ParsedLine parsed = parseRequestLine(text, ++line);
            ASSERT_TRUE(parsed.request) << text;
            specs.push_back(*parsed.request);
        }
        // The printer is set to JSON. Its callbacks hold this object's address, so the object must
        // stay where it is once serve has run.
        printer = std::make_unique<OutcomePrinter>(
            true, databaseCount > 1, [this](const std::string& text) { out << text; },
            [this](const std::string& text) { err << text; });
        ledger = std::make_unique<HarnessHost>(specs, databaseCount, parameters, *printer);
    }

    // Databases are numbered from 1, as in the messages.
    HostDatabase* db(int number) { return ledger->database(number).record(); }
    Id64 id(int number) { return ledger->database(number).id(); }

    // A call as the module makes it: busyCount raised and the lock held.
    template <typename Call>
    auto asModule(HostDatabase* record, Call call) {
        // The count goes up before the lock is taken and down after it is released, so it covers
        // the wait for the lock as well as the call. The result is kept in a variable across the
        // unlocking, so the callable must return a value; a void one would not compile.
        platform::atomicIncrement(&record->busyCount);
        platform::enterHostLock(&record->lock);
        auto result = call();
        platform::leaveHostLock(&record->lock);
        platform::atomicDecrement(&record->busyCount);
        return result;
    }

    // Returns the host's own record, which must go back through release. It is null when the
    // database has nothing left to hand out, and also while another request is still out.
    KeyRequest* fetch(int n) {
        return asModule(db(n), [&] {
            return db(n)->fetchRequest(db(n)->context, id(n).low, id(n).high);
        });
    }
    std::string describe(int n, KeyRequest* request) {
        char buffer[1025];
        const char* text = asModule(db(n), [&] {
            return db(n)->describeRequest(db(n)->context, id(n).low, id(n).high, request, buffer);
        });
        // A string cannot be built from a null pointer, so a refused description is turned into a
        // text that tests can compare. The string is made before the local buffer goes out of
        // scope.
        return text != nullptr ? text : "(null)";
    }
    // Expects a ModuleCopy's record; handing in the pointer from fetch is one of the broken rules
    // below.
    void complete(int n, KeyRequest* copy) {
        asModule(db(n), [&] {
            return db(n)->completeRequest(db(n)->context, id(n).low, id(n).high, copy);
        });
    }
    // The host reports a code other than 0 as a violation, hence the default.
    void fail(int n, KeyRequest* request, const char* text, std::int32_t code = 0) {
        asModule(db(n), [&] {
            return db(n)->failRequest(db(n)->context, id(n).low, id(n).high, request, code, text);
        });
    }
    void release(int n, KeyRequest* request) {
        asModule(db(n), [&] { return db(n)->releaseRequest(db(n)->context, request); });
    }

    std::vector<std::string> outLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // A test that needs other parameters must change these before serve, which passes them to the
    // ledger.
    hostkit::Parameters parameters = {{"COMM DLL", "comm.so"}, {"TCP/IP PORT", "5000"}};
    // Members are destroyed in reverse order: the ledger goes before the printer it was given, and
    // the printer before the streams its callbacks write to. Keep this order.
    std::ostringstream out, err;
    std::unique_ptr<OutcomePrinter> printer;
    std::unique_ptr<HarnessHost> ledger;
};

class HostInterface : public ::testing::Test, public ModuleSide {};

TEST_F(HostInterface, AnsweredRequestIsCompletedWithTheCopysAnswer) {
    serve({"KRN room=101 keys=2 options=1,3"});
    KeyRequest* request = fetch(1);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(describe(1, request), "KRN room 101, 2 keys");
    ModuleCopy copy(*request, 61);
    // Only the copy gets the answer; the host's record is left alone, so the printed "4711" proves
    // that the copy was read. The copy's options are in reverse order, and the absence of
    // violations shows that their order does not count.
    std::strcpy(copy.record.answerValue, "4711");
    complete(1, &copy.record);
    release(1, request);
    // Asking again after the last release is allowed: it gives null and adds no violation.
    EXPECT_EQ(fetch(1), nullptr);

    Summary summary = ledger->finish();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(summary.violations, 0);
    EXPECT_EQ(summary.completed, 1);
    EXPECT_EQ(summary.notAsExpected, 0);
    std::vector<std::string> expected = {
        R"({"event":"completed","line":1,"database":1,"request":"KRN room 101, 2 keys","answer":"4711"})",
        R"({"event":"released","line":1,"database":1,"request":"KRN room 101, 2 keys","outcome":"completed","expected":"completed","as_expected":true})",
    };
    EXPECT_EQ(outLines(), expected);
}

TEST_F(HostInterface, KeyDeletionFailedAndCompletedCountsAsFailed) {
    serve({"KD room=7 expect=failed", "KD room=8"});
    KeyRequest* request = fetch(1);
    // "Za zahtjev je primljen odgovor: Kartica nije pronađena" in code page 1250
    fail(1, request, "Za zahtjev je primljen odgovor: Kartica nije prona\xF0" "ena");
    ModuleCopy copy(*request, 69);
    // A key deletion may be completed after it failed and still counts as failed; for a KRN the
    // same order of calls is a violation, as a case below shows.
    complete(1, &copy.record);
    release(1, request);

    Summary summary = ledger->finish();
    EXPECT_EQ(summary.violations, 0) << err.str();
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.lost, 1);  // the second was never fetched
    // The first request was expected to fail and did. The second has no expect= and so should have
    // been completed, but it was lost.
    EXPECT_EQ(summary.notAsExpected, 1);
    std::vector<std::string> lines = outLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "{\"event\":\"failed\",\"line\":1,\"database\":1,\"request\":\"KD room 7, "
                        "1 key\",\"text\":\"Za zahtjev je primljen odgovor: Kartica nije "
                        "prona\xC4\x91" "ena\"}");
    EXPECT_NE(lines[2].find("\"outcome\":\"failed\",\"expected\":\"failed\",\"as_expected\":true"),
              std::string::npos);
    EXPECT_EQ(lines[3], R"({"event":"lost","line":2,"database":1,"request":"KD room 8, 1 key","fetched":false,"expected":"completed"})");
}

TEST_F(HostInterface, EachDatabaseHandsOutItsShareOneAtATime) {
    serve({"KRN room=1", "KRN room=2", "KRN room=3", "KRN room=4", "KRN room=5"}, 2);
    std::vector<std::string> rooms;
    for (int turn = 0; turn < 6; ++turn) {
        int n = turn % 2 + 1;
        KeyRequest* request = fetch(n);
        if (request == nullptr) continue;
        rooms.push_back(std::to_string(n) + ":" + request->roomNumber);
        ModuleCopy copy(*request, 61);
        complete(n, &copy.record);
        // Releasing before the next turn matters: a fetch on the other database while this request
        // is out would be a violation.
        release(n, request);
    }
    EXPECT_EQ(rooms, (std::vector<std::string>{"1:1", "2:2", "1:3", "2:4", "1:5"}));
    EXPECT_EQ(ledger->releasedCount(), 5u);
    EXPECT_EQ(ledger->finish().violations, 0) << err.str();
}

TEST_F(HostInterface, ParametersAreDeliveredInOrderAndCutToTheBuffers) {
    parameters = {{"COMM DLL", std::string(300, 'c')}, {"TCP/IP PORT", "5000"}};
    serve({});
    HostDatabase* record = db(1);
    // The walk must be started before the first nextParameter. It is asked for with 1, 0, unlike
    // the 1, 1 used for requests, and the violation count at the end shows that the host accepts
    // this here.
    asModule(record, [&] { return record->beginParameters(record->context, 1, 0); });
    char name[81];
    char value[256];
    auto next = [&] {
        return asModule(record, [&] {
            // The sizes passed leave out the terminator, so each buffer is one byte larger: of the
            // 300 characters, 255 are delivered and the zero takes the last byte.
            return record->nextParameter(record->context, 1, 0, name, 80, value, 255);
        });
    };
    ASSERT_EQ(next(), 0);
    EXPECT_STREQ(name, "COMM DLL");
    EXPECT_EQ(std::string(value), std::string(255, 'c'));
    ASSERT_EQ(next(), 0);
    EXPECT_STREQ(name, "TCP/IP PORT");
    EXPECT_STREQ(value, "5000");
    // Anything but 0 marks the end of the list.
    EXPECT_NE(next(), 0);

    char read[2049];
    asModule(record, [&] {
        // Reading by name works after the walk has ended, and the name is matched without regard
        // to case.
        return record->readParameter(record->context, 1, 1, "tcp/ip port", read, 2048);
    });
    EXPECT_STREQ(read, "5000");
    EXPECT_EQ(ledger->violationCount(), 0) << err.str();
}

struct BrokenRule {
    const char* name;
    std::vector<std::string> lines;
    int databases;
    // Runs after serve and plays a module that breaks the rule; the ledger is closed afterwards by
    // the loop at the end of the test.
    std::function<void(ModuleSide&)> module;
    const char* violation;  // part of the message
};

TEST(HostInterfaceRules, BrokenRulesAreReportedAsViolations) {
    const BrokenRule cases[] = {
        {"host pointer to completeRequest", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             m.complete(1, r);
             m.release(1, r);
         },
         "completeRequest on database 1 got the host's own record of line 1 (KRN room 1, 1 key) "
         "instead of the module's copy"},
        {"released twice", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             m.release(1, r);
             // The message still names the line, so the host must recognise a record after its
             // release.
             m.release(1, r);
         },
         "releaseRequest on database 1 for line 1 (KRN room 1, 1 key) after its releaseRequest"},
        {"failRequest after release", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             m.release(1, r);
             m.fail(1, r, "late");
         },
         "failRequest on database 1 for line 1 (KRN room 1, 1 key) after its releaseRequest"},
        {"second request fetched while one is out", {"KRN room=1", "KRN room=2"}, 2,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             EXPECT_EQ(m.fetch(2), nullptr);
             m.release(1, r);
         },
         "fetchRequest on database 2 while line 1 (KRN room 1, 1 key) of database 1 is still "
         "handed out"},
        {"released through the other database", {"KRN room=1", "KRN room=2"}, 2,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             m.release(2, r);
             m.release(1, r);
         },
         "releaseRequest on database 2 for line 1 (KRN room 1, 1 key), which belongs to "
         "database 1"},
        {"never released", {"KRN room=1"}, 1,
         [](ModuleSide& m) { m.fetch(1); },
         "line 1 (KRN room 1, 1 key) was fetched but never released"},
        {"unknown record released", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             KeyRequest stranger{};
             m.release(1, &stranger);
             // The real request is given back too, so that the unknown record is the only thing
             // wrong.
             m.release(1, r);
         },
         "releaseRequest on database 1 with a record the host never handed out"},
        {"copy differs", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             ModuleCopy copy(*r, 61);
             std::strcpy(copy.record.roomNumber, "2");
             // Zeroing makes a difference only because the host's record holds other bytes here.
             // The message names the fields in its own order, not in the order of these changes.
             std::memset(copy.record.reserved1, 0, sizeof copy.record.reserved1);
             m.complete(1, &copy.record);
             m.release(1, r);
         },
         "the copy given to completeRequest for line 1 (KRN room 1, 1 key) differs from the "
         "host's record in: reserved1, roomNumber"},
        {"wrong type code", {"KRD room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             // 61 belongs to KRN, while a KRD has 62.
             ModuleCopy copy(*r, 61);
             m.complete(1, &copy.record);
             m.release(1, r);
         },
         "has typeCode 61 instead of 62"},
        {"options lost in the copy", {"KRN room=1 options=2,4"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             ModuleCopy copy(*r, 61);
             // The copy's list is 4, then 2; moving the head on drops 4 and leaves only 2.
             copy.record.options = copy.record.options->next;
             m.complete(1, &copy.record);
             m.release(1, r);
         },
         "holds other key options than the host's record"},
        {"answer not terminated", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             ModuleCopy copy(*r, 61);
             // Fills the array to its last byte, leaving no room for a terminating zero.
             std::memset(copy.record.answerValue, '9', sizeof copy.record.answerValue);
             m.complete(1, &copy.record);
             m.release(1, r);
         },
         "answerValue of the copy for line 1 (KRN room 1, 1 key) is not terminated"},
        {"key request completed after failing", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             m.fail(1, r, "error");
             ModuleCopy copy(*r, 61);
             m.complete(1, &copy.record);
             m.release(1, r);
         },
         "completeRequest on database 1 after failRequest for the key request line 1"},
        {"failRequest code", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             m.fail(1, r, "error", 5);
             m.release(1, r);
         },
         "with code 5 instead of 0"},
        {"describe a request not handed out", {"KRN room=1", "KRN room=2"}, 1,
         [](ModuleSide& m) {
             KeyRequest* r = m.fetch(1);
             m.release(1, r);
             EXPECT_EQ(m.describe(1, r), "(null)");
         },
         "describeRequest on database 1 for line 1 (KRN room 1, 1 key) after its releaseRequest"},
        {"call without the lock", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             HostDatabase* db = m.db(1);
             // Called directly rather than through asModule, so the lock is not held; the id is
             // the right one, which leaves the lock as the only difference.
             KeyRequest* r = db->fetchRequest(db->context, 1, 1);
             m.release(1, r);
         },
         "fetchRequest on database 1 called without holding the database's lock"},
        {"wrong DatabaseId", {"KRN room=1"}, 1,
         [](ModuleSide& m) {
             HostDatabase* db = m.db(1);
             KeyRequest* r = m.asModule(db, [&] { return db->fetchRequest(db->context, 1, 0); });
             m.release(1, r);
         },
         "fetchRequest on database 1 with DatabaseId 1/0 (low/high) instead of 1/1"},
    };
    for (const BrokenRule& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so violations and output cannot leak into the next.
        ModuleSide host;
        host.serve(c.lines, c.databases);
        c.module(host);
        // Must come before the checks, because a request that was not released can only be told at
        // the end.
        Summary summary = host.ledger->finish();
        // One misuse may break more than one rule, so the count is only a lower bound and the text
        // decides.
        EXPECT_GE(summary.violations, 1);
        EXPECT_NE(host.err.str().find(c.violation), std::string::npos) << host.err.str();
    }
}

}  // namespace
}  // namespace kc::harness
