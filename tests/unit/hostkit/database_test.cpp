// The host kit's database record: what an operation answers that a host
// does not override, and that no exception gets back into the module.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "host/host_calls.h"
#include "hostkit/database.h"

namespace {

using kc::hostkit::Database;
using kc::hostkit::Id64;

TEST(HostKitDatabase, OperationsNotOverriddenAnswerTheDefaultsOfANullSlotAndWriteNothing) {
    Database db;
    HostDatabase* r = db.record();
    char buffer[2049];
    std::memset(buffer, 'x', sizeof buffer);
    char value[256];
    std::memset(value, 'x', sizeof value);
    KeyRequest request{};
    EXPECT_EQ(kc::host::readProtocolIdentity(r, {1, 0}, buffer, 2048), -1);
    EXPECT_EQ(kc::host::beginParameters(r, {1, 0}), -1);
    EXPECT_EQ(kc::host::nextParameter(r, {1, 0}, buffer, 80, value, 255), -1);
    EXPECT_EQ(kc::host::readParameter(r, {1, 0}, "COMM DLL", buffer, 2048), -1);
    EXPECT_EQ(kc::host::fetchRequest(r, {1, 0}), nullptr);
    EXPECT_EQ(kc::host::releaseRequest(r, &request), -1);
    EXPECT_EQ(kc::host::completeRequest(r, {1, 0}, &request), -1);
    EXPECT_EQ(kc::host::failRequest(r, {1, 0}, &request, 0, "x"), -1);
    EXPECT_EQ(kc::host::checkDatabase(r), -1);
    EXPECT_EQ(kc::host::describeRequest(r, {1, 0}, &request, buffer), nullptr);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(value[0], 'x');
    EXPECT_EQ(r->busyCount, 0);
}

struct ThrowingDatabase : Database {
    int calls = 0;
    Id64 lastId;
    bool lockWasHeld = false;
    void note(const kc::hostkit::CallInfo& call) {
        ++calls;
        lastId = call.id;
        lockWasHeld = lockHeld();
    }
    void entered(const kc::hostkit::CallInfo& call) override { note(call); }
    std::int32_t checkDatabase() override { throw std::runtime_error("host fault"); }
    KeyRequest* fetchRequest(Id64) override { throw std::bad_alloc(); }
};

TEST(HostKitDatabase, AnExceptionInAnOperationYieldsItsDefault) {
    ThrowingDatabase db;
    EXPECT_EQ(kc::host::checkDatabase(db.record()), -1);
    EXPECT_EQ(kc::host::fetchRequest(db.record(), {7, 9}), nullptr);
    EXPECT_EQ(db.calls, 2);
    EXPECT_EQ(db.lastId, (Id64{7, 9}));
    EXPECT_TRUE(db.lockWasHeld);
    EXPECT_EQ(db.record()->busyCount, 0);
}

}  // namespace

namespace {

// A buffer of size N holds N characters and the zero: the host kit writes
// a text of N characters whole and cuts a longer one there, never touching
// the byte after the zero.
TEST(HostKitWriteText, WritesAtMostSizeCharactersAndTheZero) {
    const struct {
        std::size_t length;
        std::size_t written;
    } cases[] = {{0, 0}, {2047, 2047}, {2048, 2048}, {2049, 2048}, {5000, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        char buffer[2048 + 2];
        std::memset(buffer, '#', sizeof buffer);
        kc::hostkit::writeText(buffer, 2048, std::string(c.length, 'a'));
        EXPECT_EQ(std::strlen(buffer), c.written);
        EXPECT_EQ(buffer[2049], '#') << "the byte past the zero's place is untouched";
        if (c.written < 2048) {
            EXPECT_EQ(buffer[c.written + 1], '#');
        }
    }
}

}  // namespace
