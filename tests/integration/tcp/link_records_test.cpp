// The link as the protocol module sees it through kc_comm_tcp: the
// simulator's handshake, its answers to key requests and link records.
#include <string>

#include "comm_tcp_fixture.h"
#include "wait.h"

namespace kc::test {
namespace {

using LinkRecords = CommTcpTest;

TEST_F(LinkRecords, HandshakeFromTheModuleSideEndsWithoutAnLaPingPong) {
    kc::sim::Simulator& simulator = startSimulator();
    ModuleLink link(api);
    ASSERT_EQ(link.open(simulator.port()), 0);
    std::string record;
    ASSERT_TRUE(link.nextRecord(&record));
    EXPECT_TRUE(isLinkRecord(record, "LS")) << record;
    EXPECT_EQ(record.size(), 23u);

    // The module answers the first LS with LS and LA, then waits for LA.
    ASSERT_GT(link.sendRecord("LS|DA240305|TI140709|"), 0);
    ASSERT_GT(link.sendRecord("LA|DA240305|TI140709|"), 0);
    ASSERT_TRUE(link.nextRecord(&record));
    EXPECT_TRUE(isLinkRecord(record, "LA")) << record;

    // Our LA answers theirs; were it answered again, that LA would come
    // before the answer to the request sent right behind it.
    ASSERT_GT(link.sendRecord("LA|DA240305|TI140709|"), 0);
    ASSERT_GT(link.sendRecord("KRN|WSVorn|KTN|KC1|RN101|DT11:00|"), 0);
    ASSERT_TRUE(link.nextRecord(&record));
    EXPECT_EQ(bodyOf(record), "KA|ASOK|$21|");

    kc::sim::Counters counters = simulator.counters();
    EXPECT_EQ(counters.connections, 1);
    EXPECT_EQ(counters.lsSent, 1);
    EXPECT_EQ(counters.lsReceived, 1);
    EXPECT_EQ(counters.laReceived, 2);
    EXPECT_EQ(counters.laSent, 1);
}

struct RequestCase {
    const char* body;
    kc::host::RequestTypeId type;
};

TEST_F(LinkRecords, EveryRequestTypeIsAnsweredOkWithACountingCardNumber) {
    kc::sim::Options options;
    options.firstCardNumber = 500;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    const RequestCase cases[] = {
        {"KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO10100000000000000000|",
         kc::host::RequestTypeId::Krn},
        {"KRD|WSVorn|KTD|KC1|RN7|DT00:00|", kc::host::RequestTypeId::Krd},
        {"KRO|WSVorn|KTO|RN12|DT10:30|", kc::host::RequestTypeId::Kro},
        {"KD|WSVorn|RN101|KC1|", kc::host::RequestTypeId::Kd},
        {"krn|WSVorn|KTn|RN1|DT11:00|", kc::host::RequestTypeId::Krn},
        {"kd|WSVorn|", kc::host::RequestTypeId::Kd},
    };
    std::int64_t card = 500;
    for (const RequestCase& c : cases) {
        ASSERT_GT(link->sendRecord(c.body), 0);
        std::string answer;
        ASSERT_TRUE(link->nextRecord(&answer)) << c.body;
        EXPECT_EQ(bodyOf(answer), "KA|ASOK|$2" + std::to_string(card++) + "|") << c.body;
    }
    kc::sim::Counters counters = simulator.counters();
    EXPECT_EQ(counters.requests, 6);
    EXPECT_EQ(counters.answersOk, 6);
    EXPECT_EQ(counters.of(kc::host::RequestTypeId::Krn), 2);
    EXPECT_EQ(counters.of(kc::host::RequestTypeId::Krd), 1);
    EXPECT_EQ(counters.of(kc::host::RequestTypeId::Kro), 1);
    EXPECT_EQ(counters.of(kc::host::RequestTypeId::Kd), 2);
    // The module's records arrive at the simulator byte for byte.
    std::vector<std::string> records = simulator.receivedRecords();
    ASSERT_EQ(records.size(), 6u);
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(bodyOf(records[i]), cases[i].body);
}

TEST_F(LinkRecords, AFixedAnswerValueAndAnErrorAnswerWithItsText) {
    kc::sim::Options options;
    options.answerValue = "CARD-42";
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    std::string answer;
    ASSERT_GT(link->sendRecord("KRN|WSVorn|KTN|RN101|DT11:00|"), 0);
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$2CARD-42|");

    // Texts that would break the frame are kept out of the record.
    options.errorEvery = 1;
    options.errorText = "Soba 101|ne\x03postoji";
    simulator.setOptions(options);
    ASSERT_GT(link->sendRecord("KD|WSVorn|RN101|KC1|"), 0);
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASER|CTSoba 101nepostoji|");
    EXPECT_EQ(simulator.counters().answersError, 1);
    EXPECT_EQ(simulator.counters().answersOk, 1);
}

TEST_F(LinkRecords, LsIsAnsweredWithLaAndLeWithLeOthersAreOnlyCounted) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    std::string record;
    ASSERT_GT(link->sendRecord("LS|DA240305|TI140709|"), 0);
    ASSERT_TRUE(link->nextRecord(&record));
    EXPECT_TRUE(isLinkRecord(record, "LA")) << record;

    ASSERT_GT(link->sendRecord("LD|DA240305|TI140709|"), 0);
    ASSERT_GT(link->sendRecord("LR|DA240305|TI140709|"), 0);
    ASSERT_GT(link->sendRecord("XY|AB|"), 0);
    ASSERT_GT(link->sendRecord("NOBARS"), 0);
    ASSERT_GT(link->sendRaw("text outside records\r\n"), 0);
    ASSERT_GT(link->sendRecord("le|DA240305|TI140709|"), 0);
    ASSERT_TRUE(link->nextRecord(&record));
    EXPECT_TRUE(isLinkRecord(record, "LE")) << record;

    kc::sim::Counters counters = simulator.counters();
    EXPECT_EQ(counters.ldReceived, 1);
    EXPECT_EQ(counters.lrReceived, 1);
    EXPECT_EQ(counters.otherReceived, 2);
    EXPECT_EQ(counters.noiseBytesReceived, 22);
    EXPECT_EQ(counters.leReceived, 1);
    EXPECT_EQ(counters.leSent, 1);
    EXPECT_EQ(counters.requests, 0);
    EXPECT_TRUE(link->pending().empty());
}

TEST_F(LinkRecords, ARecordSentInPiecesIsTakenWholeAndAnsweredOnce) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    const std::string record = framed("KRD|WSVorn|KTD|KC3|RN205|DT09:15|");
    for (std::size_t at = 0; at < record.size(); at += 7) {
        ASSERT_GT(link->sendRaw(record.substr(at, 7)), 0);
        platform::sleepMs(30);
    }
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
    EXPECT_EQ(simulator.receivedRecords(), std::vector<std::string>{record});
    EXPECT_EQ(simulator.counters().of(kc::host::RequestTypeId::Krd), 1);
}

TEST_F(LinkRecords, AFinalLeRightBeforeTheCloseIsCountedAtStop) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    ASSERT_GT(link->sendRecord("LE|DA240305|TI140709|"), 0);
    link->close();
    simulator.stop();
    EXPECT_EQ(simulator.counters().leReceived, 1);
    EXPECT_FALSE(simulator.running());
}

}  // namespace
}  // namespace kc::test
