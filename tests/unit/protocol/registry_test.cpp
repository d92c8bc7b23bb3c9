// The database table behind protoAddDatabase, protoGetDb and protoCheck,
// called through the C interface as a host calls it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "log_capture.h"
#include "kc/protocol.h"

namespace {

using kc::test::FakeDatabase;

struct Instance {
    ProtocolInstance* p = protoCreate();
    ~Instance() { protoDelete(p); }
};

TEST(Registry, NewInstanceIsStoppedAndEmpty) {
    Instance instance;
    ASSERT_NE(instance.p, nullptr);
    EXPECT_EQ(protoIsRunning(instance.p), 0);
    EXPECT_EQ(protoGetDb(instance.p, 0, 0), nullptr);
    EXPECT_EQ(protoGetDb(instance.p, 7, 1), nullptr);
    FakeDatabase db;
    EXPECT_EQ(protoCheck(instance.p, db.record(), 1, 0), 1);
    EXPECT_TRUE(db.calls().empty());
}

TEST(Registry, ThirtyThirdDatabaseIsRefusedAndTheFirst32StillResolve) {
    Instance instance;
    std::vector<std::unique_ptr<FakeDatabase>> dbs;
    for (uint32_t i = 0; i < 33; ++i) dbs.push_back(std::make_unique<FakeDatabase>());
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(protoAddDatabase(instance.p, dbs[i]->record(), i * 3 + 1, i), 0) << i;
    }
    EXPECT_EQ(protoAddDatabase(instance.p, dbs[32]->record(), 999, 0), -1);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(protoGetDb(instance.p, i * 3 + 1, i), dbs[i]->record()) << i;
    }
    EXPECT_EQ(protoGetDb(instance.p, 999, 0), nullptr);
}

TEST(Registry, DuplicateIdsBothRegisterAndTheFirstWins) {
    Instance instance;
    FakeDatabase a, b;
    EXPECT_EQ(protoAddDatabase(instance.p, a.record(), 5, 0), 0);
    EXPECT_EQ(protoAddDatabase(instance.p, b.record(), 5, 0), 0);
    EXPECT_EQ(protoGetDb(instance.p, 5, 0), a.record());
}

TEST(Registry, IdsCompareBothHalves) {
    Instance instance;
    FakeDatabase a, b;
    protoAddDatabase(instance.p, a.record(), 1, 2);
    protoAddDatabase(instance.p, b.record(), 2, 1);
    EXPECT_EQ(protoGetDb(instance.p, 1, 2), a.record());
    EXPECT_EQ(protoGetDb(instance.p, 2, 1), b.record());
    EXPECT_EQ(protoGetDb(instance.p, 1, 1), nullptr);
}

// A null database is an entry like any other: found first under its id
// (a later database of that id stays hidden behind it) and holding one of
// the 32 places.
TEST(Registry, NullDatabaseIsStoredAndFound) {
    Instance instance;
    FakeDatabase later;
    EXPECT_EQ(protoAddDatabase(instance.p, nullptr, 3, 0), 0);
    EXPECT_EQ(protoAddDatabase(instance.p, later.record(), 3, 0), 0);
    EXPECT_EQ(protoGetDb(instance.p, 3, 0), nullptr);
    std::vector<std::unique_ptr<FakeDatabase>> rest;
    for (uint32_t i = 0; i < 30; ++i) {
        rest.push_back(std::make_unique<FakeDatabase>());
        EXPECT_EQ(protoAddDatabase(instance.p, rest.back()->record(), 100 + i, 0), 0) << i;
    }
    FakeDatabase refused;
    EXPECT_EQ(protoAddDatabase(instance.p, refused.record(), 200, 0), -1);
    EXPECT_EQ(protoGetDb(instance.p, 200, 0), nullptr);
}

// protoDelete(NULL) writes no log line, calls no database and leaves every
// other instance as it was.
TEST(Registry, DeleteNullDoesNothing) {
    Instance other;
    FakeDatabase db;
    ASSERT_EQ(protoAddDatabase(other.p, db.record(), 1, 0), 0);
    kc::test::LogCapture log;
    protoDelete(nullptr);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_TRUE(db.calls().empty());
    EXPECT_EQ(protoGetDb(other.p, 1, 0), db.record());
    EXPECT_EQ(protoIsRunning(other.p), 0);
}

struct Settings {
    std::string identity, module, server, port;
};
void configure(FakeDatabase& db, const Settings& s) {
    db.setIdentity(s.identity);
    db.setReadParameter("COMM DLL", s.module);
    db.setReadParameter("TCP/IP SERVER", s.server);
    db.setReadParameter("TCP/IP PORT", s.port);
}

struct CheckCase {
    const char* name;
    Settings other;
    int expected;
};

class ProtoCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ProtoCheck, ComparesTheFourSettingsIgnoringLetterCase) {
    const Settings reference{"Hotel A", "comm_tcp.dll", "10.0.0.5", "4001"};
    Instance instance;
    FakeDatabase first, other;
    configure(first, reference);
    configure(other, GetParam().other);
    ASSERT_EQ(protoAddDatabase(instance.p, first.record(), 10, 0), 0);
    EXPECT_EQ(protoCheck(instance.p, other.record(), 11, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtoCheck,
    ::testing::Values(
        CheckCase{"Same", {"Hotel A", "comm_tcp.dll", "10.0.0.5", "4001"}, 0},
        CheckCase{"CaseOnly", {"HOTEL a", "COMM_TCP.DLL", "10.0.0.5", "4001"}, 0},
        CheckCase{"OtherIdentity", {"Hotel B", "comm_tcp.dll", "10.0.0.5", "4001"}, 1},
        CheckCase{"OtherModule", {"Hotel A", "comm_x.dll", "10.0.0.5", "4001"}, 1},
        CheckCase{"OtherServer", {"Hotel A", "comm_tcp.dll", "10.0.0.6", "4001"}, 1},
        CheckCase{"OtherPort", {"Hotel A", "comm_tcp.dll", "10.0.0.5", "4002"}, 1},
        // Bytes above 0x7F are not letters: they must match exactly.
        CheckCase{"HighBytesDiffer", {"Hotel \x8A", "comm_tcp.dll", "10.0.0.5", "4001"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtoCheckEdges, NullDatabaseIsMinusOneEvenWithoutDatabases) {
    Instance instance;
    EXPECT_EQ(protoCheck(instance.p, nullptr, 0, 0), -1);
}

TEST(ProtoCheckEdges, DatabaseZeroAgainstItselfIsZeroAndReadsInOrder) {
    Instance instance;
    FakeDatabase db;
    configure(db, {"X", "m.dll", "s", "1"});
    protoAddDatabase(instance.p, db.record(), 4, 9);
    EXPECT_EQ(protoCheck(instance.p, db.record(), 4, 9), 0);
    auto calls = db.calls();
    ASSERT_EQ(calls.size(), 8u);
    const char* names[] = {"COMM DLL", "TCP/IP SERVER", "TCP/IP PORT"};
    for (int half = 0; half < 2; ++half) {
        EXPECT_EQ(calls[half * 4].operation, "readProtocolIdentity");
        EXPECT_EQ(calls[half * 4].number, 2048);
        EXPECT_TRUE(calls[half * 4].id == (kc::host::Id64{4, 9}));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(calls[half * 4 + 1 + i].operation, "readParameter");
            EXPECT_EQ(calls[half * 4 + 1 + i].text, names[i]);
        }
    }
    for (const auto& call : calls) EXPECT_TRUE(call.lockHeld) << call.operation;
    EXPECT_EQ(db.record()->busyCount, 0);
}

TEST(ProtoCheckEdges, UnwrittenTextsCompareAsEmpty) {
    Instance instance;
    FakeDatabase first, other;
    // Neither writes anything: every operation missing on one, context 0 on the other.
    first.record()->readProtocolIdentity = nullptr;
    first.record()->readParameter = nullptr;
    other.record()->context = 0;
    protoAddDatabase(instance.p, first.record(), 1, 0);
    EXPECT_EQ(protoCheck(instance.p, other.record(), 2, 0), 0);
    other.record()->context = reinterpret_cast<uintptr_t>(&other);
    configure(other, {"", "x", "", ""});
    EXPECT_EQ(protoCheck(instance.p, other.record(), 2, 0), 1);
}

// protoCheck passes a size of 2048 with each buffer: the host may write 2048
// characters and the zero, and the module compares every one of them. A
// host text one character longer is cut by the host (as the fake host, the
// harness and the sample host do), so the character past the maximum never
// reaches the module.
TEST(ProtoCheckEdges, TextsOfTheFullSizeAreComparedToTheLastCharacter) {
    const std::string full(2048, 'a');
    const std::string lastDiffers = full.substr(0, 2047) + "b";
    const std::string oneMore = full + "b";
    const Settings reference{full, full, full, full};
    const struct {
        const char* name;
        Settings other;
        int expected;
    } cases[] = {
        {"all at the maximum", {full, full, full, full}, 0},
        {"identity's last character", {lastDiffers, full, full, full}, 1},
        {"module's last character", {full, lastDiffers, full, full}, 1},
        {"server's last character", {full, full, lastDiffers, full}, 1},
        {"port's last character", {full, full, full, lastDiffers}, 1},
        {"one character more, cut by the host", {oneMore, oneMore, oneMore, oneMore}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instance instance;
        FakeDatabase first, other;
        configure(first, reference);
        configure(other, c.other);
        ASSERT_EQ(protoAddDatabase(instance.p, first.record(), 1, 0), 0);
        EXPECT_EQ(protoCheck(instance.p, other.record(), 2, 0), c.expected);
        for (const auto& call : other.calls()) EXPECT_EQ(call.number, 2048) << call.operation;
    }
}

TEST(ProtoCheckEdges, NullEntryZeroDoesNotCrash) {
    Instance instance;
    FakeDatabase other;
    protoAddDatabase(instance.p, nullptr, 1, 0);
    EXPECT_EQ(protoCheck(instance.p, other.record(), 2, 0), 1);
}

}  // namespace
