// A host and a communication module that answer what they should not: host
// operations that are missing, that never end or give odd values, a request
// handed out again after its release, descriptions of any length, receive
// counts that cannot be true. Each has a defined outcome, and requests that
// can be served still are.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/database.h"
#include "key_request_builder.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "protocol/protocol_instance.h"
#include "protocol_fixture.h"
#include "request_operations.h"
#include "simulated_time.h"
#include "wait.h"

namespace kc::test {
namespace {

std::size_t keySends(const ProtocolFixture& f, const char* type) {
    std::size_t n = 0;
    for (const std::string& t : f.sentTypes()) n += t == type;
    return n;
}

// ---- each host operation missing in turn ----

struct MissingOperation {
    const char* name;
    void (*remove)(HostDatabase& record);
    bool starts;
    std::vector<std::string> operations;  // of an OK answer, then an error answer
};
void PrintTo(const MissingOperation& c, std::ostream* out) { *out << c.name; }

class HostOperationMissing : public ::testing::TestWithParam<MissingOperation> {};

TEST_P(HostOperationMissing, DefaultIsUsedAndTheRequestsStillGoThrough) {
    const MissingOperation& c = GetParam();
    ServedProtocol s({});
    ProtocolFixture& f = s.f;
    f.db().setDescription("room");
    // Answers only where requests go out: an answer no send is owed would
    // restart the link.
    if (!c.operations.empty()) {
        f.comm().deliver(framed("KA|ASOK|$21|"));
        f.comm().deliver(framed("KA|ASER|CTno card|"));
    }
    HostRequest ok = RequestBuilder("KRN").room("101").build();
    HostRequest error = RequestBuilder("KRN").room("102").build();
    f.db().queueRequest(ok.request());
    f.db().queueRequest(error.request());
    c.remove(*f.db().record());

    if (!c.starts) {
        EXPECT_EQ(f.start(), -1);
        EXPECT_EQ(f.logCount(text::kNoCommModule.c_str()), 1u);
        EXPECT_EQ(protoIsRunning(f.instance()), 0);
        return;
    }
    ASSERT_EQ(f.start(), 0);
    if (c.operations.empty()) {
        // Nothing is ever fetched: the thread keeps polling, sends nothing.
        ASSERT_TRUE(waitUntil([&] { return f.db().countOf("checkDatabase") >= 3; }));
    } else {
        ASSERT_TRUE(waitUntil([&] { return f.logCount(text::kAnswerError.c_str()) == 1; }));
    }
    f.stop();
    EXPECT_EQ(requestOperations(f.db()), c.operations);
    EXPECT_EQ(keySends(f, "KRN"), c.operations.empty() ? 0u : 2u);
}

void noBegin(HostDatabase& r) { r.beginParameters = nullptr; }
void noNext(HostDatabase& r) { r.nextParameter = nullptr; }
void noFetch(HostDatabase& r) { r.fetchRequest = nullptr; }
void noRelease(HostDatabase& r) { r.releaseRequest = nullptr; }
void noComplete(HostDatabase& r) { r.completeRequest = nullptr; }
void noFail(HostDatabase& r) { r.failRequest = nullptr; }
void noCheck(HostDatabase& r) { r.checkDatabase = nullptr; }
void noDescribe(HostDatabase& r) { r.describeRequest = nullptr; }
void noContext(HostDatabase& r) { r.context = 0; }

using Ops = std::vector<std::string>;
const Ops kAll{"fetch", "describe", "complete", "release", "fetch", "describe", "fail", "release"};

INSTANTIATE_TEST_SUITE_P(
    Slots, HostOperationMissing,
    ::testing::Values(
        MissingOperation{"BeginParameters", noBegin, true, kAll},
        MissingOperation{"NextParameter", noNext, false, {}},
        MissingOperation{"FetchRequest", noFetch, true, {}},
        // The module goes on to the next request all the same.
        MissingOperation{"ReleaseRequest", noRelease, true,
                         {"fetch", "describe", "complete", "fetch", "describe", "fail"}},
        MissingOperation{"CompleteRequest", noComplete, true,
                         {"fetch", "describe", "release", "fetch", "describe", "fail", "release"}},
        MissingOperation{"FailRequest", noFail, true,
                         {"fetch", "describe", "complete", "release", "fetch", "describe", "release"}},
        MissingOperation{"CheckDatabase", noCheck, true, kAll},
        MissingOperation{"DescribeRequest", noDescribe, true,
                         {"fetch", "complete", "release", "fetch", "fail", "release"}},
        MissingOperation{"Context", noContext, false, {}}),
    [](const ::testing::TestParamInfo<MissingOperation>& info) { return std::string(info.param.name); });

// ---- nextParameter that never says "no more" ----

struct EndlessHost : kc::hostkit::Database {
    bool moduleFirst = false;
    std::string module;
    long calls = 0;  // nextParameter calls since the last beginParameters
    long enumerations = 0;

    std::int32_t beginParameters(kc::hostkit::Id64) override {
        calls = 0;
        ++enumerations;
        return 0;
    }
    std::int32_t nextParameter(kc::hostkit::Id64, char* name, std::int32_t, char* value,
                               std::int32_t) override {
        bool first = moduleFirst && calls == 0;
        ++calls;
        std::strcpy(name, first ? "COMM DLL" : "X");
        std::strcpy(value, first ? module.c_str() : "1");
        return 0;
    }
};

// Each enumeration ends after 10000 parameters, so protoStart returns.
TEST(EndlessParameters, WithoutTheModuleTheStartFailsAfter10000) {
    SimulatedTime time;
    LogCapture log;
    EndlessHost host;
    ProtocolInstance* instance = protoCreate();
    protoAddDatabase(instance, host.record(), 1, 0);
    EXPECT_EQ(protoStart(instance, 1, 0, 0), -1);
    EXPECT_EQ(host.calls, 10000);
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries().back().message, text::kNoCommModule.c_str());
    protoDelete(instance);
}

TEST(EndlessParameters, WithTheModuleFirstTheStartSucceedsAfter10000More) {
    SimulatedTime time;
    ScriptCommClient comm;
    EndlessHost host;
    host.moduleFirst = true;
    host.module = comm.path();
    ProtocolInstance* instance = protoCreate();
    protoAddDatabase(instance, host.record(), 1, 0);
    EXPECT_EQ(protoStart(instance, 1, 0, 0), 0);
    EXPECT_EQ(host.enumerations, 2);
    EXPECT_EQ(host.calls, 10000);
    EXPECT_EQ(instance->parameters.retry, 3);
    protoStop(instance);
    protoDelete(instance);
}

// ---- checkDatabase with odd values ----

class OddAvailability : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(OddAvailability, EveryNonZeroAnswerMeansAvailable) {
    ServedProtocol s({});
    ProtocolFixture& f = s.f;
    f.comm().deliver(framed("KA|ASOK|$21|"));
    f.db().queueCheckResults({}, GetParam());
    HostRequest r = RequestBuilder("KRN").room("1").build();
    f.db().queueRequest(r.request());
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return f.db().countOf("releaseRequest") == 1; }));
    f.stop();
    EXPECT_EQ(requestOperations(f.db()), (Ops{"fetch", "describe", "complete", "release"}));
}

INSTANTIATE_TEST_SUITE_P(Values, OddAvailability, ::testing::Values(INT_MIN, -1, 2, INT_MAX));

// ---- the same record handed out again after its release ----

TEST(RequestHandedOutAgain, IsServedAsANewRequestWithWhatItHoldsThen) {
    ServedProtocol s({});
    ProtocolFixture& f = s.f;
    f.comm().deliver(framed("KA|ASOK|$2111|"));
    f.comm().deliver(framed("KA|ASOK|$2222|"));
    HostRequest r = RequestBuilder("KRN").room("101").build();
    f.db().queueRequest(r.request());
    f.db().queueRequest(r.request());
    // The host owns the record again once it is released, and changes it.
    f.db().onCall([&](const HostCall& call) {
        if (call.operation == "releaseRequest") setField(r->roomNumber, "202");
    });
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return f.db().countOf("releaseRequest") == 2; }));
    f.stop();
    f.db().onCall(nullptr);

    EXPECT_EQ(requestOperations(f.db()), (Ops{"fetch", "describe", "complete", "release", "fetch",
                                              "describe", "complete", "release"}));
    std::vector<std::string> values;
    for (const HostCall& call : f.db().calls()) {
        if (call.operation == "completeRequest") {
            EXPECT_NE(call.request, r.request());
            values.push_back(call.answerValue);
        }
    }
    EXPECT_EQ(values, (std::vector<std::string>{"111", "222"}));
    std::vector<std::string> rooms;
    for (const std::string& sent : f.comm().sends()) {
        if (sent.compare(1, 3, "KRN") != 0) continue;
        std::size_t at = sent.find("|RN");
        rooms.push_back(at == std::string::npos ? "" : sent.substr(at + 3, 3));
    }
    EXPECT_EQ(rooms, (std::vector<std::string>{"101", "202"}));
}

// ---- a description far longer than the buffer the module gives ----

const std::string& longDescription() {
    static const std::string text(200000, 'd');
    return text;
}
const char* KC_STDCALL describeAtLength(std::uintptr_t, std::uint32_t, std::uint32_t, KeyRequest*,
                                        char*) {
    return longDescription().c_str();
}

// The text is the host's own and used at once; only its terminator bounds it
// (an unterminated text is beyond what the module can guard against).
TEST(LongDescription, IsWrittenAsTheDetailAndTheRequestServed) {
    ServedProtocol s({});
    ProtocolFixture& f = s.f;
    f.comm().deliver(framed("KA|ASOK|$21|"));
    HostRequest r = RequestBuilder("KRN").room("1").build();
    f.db().queueRequest(r.request());
    f.db().record()->describeRequest = &describeAtLength;
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return f.db().countOf("releaseRequest") == 1; }));
    f.stop();
    EXPECT_EQ(requestOperations(f.db()), (Ops{"fetch", "complete", "release"}));
    bool seen = false;
    for (const auto& e : f.log().entries()) {
        if (e.message == text::kSending.c_str()) seen = e.detail == longDescription();
    }
    EXPECT_TRUE(seen);
}

// ---- receive counts that cannot be true ----

class AbsurdReceive : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(AbsurdReceive, IsAReceiveErrorAndTheRequestIsSentAgainAndServed) {
    ServedProtocol s({});
    ProtocolFixture& f = s.f;
    f.db().setDescription("room");
    f.comm().deliverResult(GetParam());
    f.comm().deliver(framed("KA|ASOK|$27|"));
    HostRequest r = RequestBuilder("KRN").room("1").build();
    f.db().queueRequest(r.request());
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return f.db().countOf("releaseRequest") == 1; }));
    f.stop();
    EXPECT_EQ(requestOperations(f.db()), (Ops{"fetch", "describe", "describe", "complete", "release"}));
    EXPECT_EQ(keySends(f, "KRN"), 2u);
    EXPECT_EQ(f.logCount(text::kResending.c_str()), 1u);
}

// Beyond the 16384-byte buffer (the loader turns it into -1), and negative.
INSTANTIATE_TEST_SUITE_P(Counts, AbsurdReceive, ::testing::Values(16385, INT_MAX, -2, INT_MIN));

}  // namespace
}  // namespace kc::test
