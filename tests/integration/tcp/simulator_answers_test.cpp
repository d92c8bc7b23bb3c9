// The simulator on a test PC: answers scripted per room, texts in code page
// 1250 on the wire, and the reasons it gives when it cannot listen.
#include <string>
#include <vector>

#include "comm_tcp_fixture.h"
#include "room_answers.h"
#include "wire_text.h"

namespace kc::test {
namespace {

using kc::sim::RoomAnswer;

TEST(RoomAnswers, LinesOfEveryKindAreRead) {
    // Nine lines go in and seven answers come out, as the comment line and the empty line give
    // none. The byte order mark at the start, the mix of CRLF and LF ends and the capitals of
    // DELAY must not change what is read.
    const std::string file =
        "\xEF\xBB\xBF# answers\r\n"
        "101 ok 4711\r\n"
        "\r\n"
        "102   error Kartica je blokirana   # a comment\r\n"
        "103 silent\n"
        "104 DELAY 250 ok\n"
        "105 delay 10 error\n"
        "R#6 ok\n"
        "* ok\n";
    std::vector<RoomAnswer> answers;
    std::string error;
    ASSERT_TRUE(kc::sim::parseRoomAnswers(file, &answers, &error)) << error;
    ASSERT_EQ(answers.size(), 7u);
    struct Expected {
        const char* room;
        RoomAnswer::Kind kind;
        bool hasText;
        const char* text;
        int delayMs;
    };
    // hasText keeps an answer without a text apart from one that has one: false for 104, true for
    // 101 with its 4711. A delay is no kind of its own but goes with the kind after it, so 104 is
    // Ok after 250 ms.
    const Expected expected[] = {
        {"101", RoomAnswer::Kind::Ok, true, "4711", 0},
        {"102", RoomAnswer::Kind::Error, true, "Kartica je blokirana", 0},
        {"103", RoomAnswer::Kind::Silent, false, "", 0},
        {"104", RoomAnswer::Kind::Ok, false, "", 250},
        {"105", RoomAnswer::Kind::Error, false, "", 10},
        {"R#6", RoomAnswer::Kind::Ok, false, "", 0},  // '#' inside a word is no comment
        {"*", RoomAnswer::Kind::Ok, false, "", 0},
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(expected[i].room);
        EXPECT_EQ(answers[i].room, expected[i].room);
        EXPECT_EQ(answers[i].kind, expected[i].kind);
        EXPECT_EQ(answers[i].hasText, expected[i].hasText);
        EXPECT_EQ(answers[i].text, expected[i].text);
        EXPECT_EQ(answers[i].delayMs, expected[i].delayMs);
    }
    EXPECT_EQ(kc::sim::findRoomAnswer(answers, "103")->kind, RoomAnswer::Kind::Silent);
    // Room 999 has no line, so the * line answers for it. Once pop_back has removed that last
    // line, the same lookup gives null, which a caller has to check for.
    EXPECT_EQ(kc::sim::findRoomAnswer(answers, "999")->room, "*");
    answers.pop_back();
    EXPECT_EQ(kc::sim::findRoomAnswer(answers, "999"), nullptr);
}

// Per request type, a first send left unanswered, an answer of its own for a
// resend.
TEST(RoomAnswers, TypesFirstSendsAndResendsAreRead) {
    // The type after the slash is written in small letters and read as KD. In the second line the
    // first resend parts the two answers, while the second one stays in the text, as an error text
    // may hold several words.
    const std::string file =
        "105/kd ignore-first ok\n"
        "105 delay 14000 ok resend error Kartica je izrađena resend\n"
        "106 error Blokirana resend ok 77\n"
        "A/B ok\n"
        "*/KRO silent\n";
    std::vector<RoomAnswer> answers;
    std::string error;
    ASSERT_TRUE(kc::sim::parseRoomAnswers(file, &answers, &error)) << error;
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0].room, "105");
    EXPECT_EQ(answers[0].type, "KD");
    EXPECT_TRUE(answers[0].ignoreFirst);
    EXPECT_FALSE(answers[0].hasResend);
    EXPECT_EQ(answers[1].delayMs, 14000);
    EXPECT_TRUE(answers[1].hasResend);
    EXPECT_EQ(answers[1].resendKind, RoomAnswer::Kind::Error);
    // The literal is cut after F0 because the e that follows is a hex digit and would be taken
    // into the escape. The parsed text is already in code page 1250, where đ is this one byte.
    EXPECT_EQ(answers[1].resendText, "Kartica je izra\xF0" "ena resend");
    EXPECT_EQ(answers[2].kind, RoomAnswer::Kind::Error);
    EXPECT_EQ(answers[2].text, "Blokirana");
    EXPECT_EQ(answers[2].resendKind, RoomAnswer::Kind::Ok);
    EXPECT_EQ(answers[2].resendText, "77");
    EXPECT_EQ(answers[3].room, "A/B");  // no request type after the '/'
    // Addresses are compared, so the result has to point into the vector itself and is valid no
    // longer than its elements. No typed line of room 105 fits krn, so the room's line without a
    // type is found.
    EXPECT_EQ(kc::sim::findRoomAnswer(answers, "105", "KD"), &answers[0]);
    EXPECT_EQ(kc::sim::findRoomAnswer(answers, "105", "krn"), &answers[1]);
    EXPECT_EQ(kc::sim::findRoomAnswer(answers, "999", "KRO"), &answers[4]);
    // The * line here is for KRO alone, so another type in an unlisted room finds nothing.
    EXPECT_EQ(kc::sim::findRoomAnswer(answers, "999", "KRN"), nullptr);
}

TEST(RoomAnswers, LinesThatSayNothingUnderstoodAreRefusedWithTheirNumber) {
    // Kept in a variable of its own because the table stores just the pointer from c_str(), which
    // must stay valid through the loop.
    const std::string longWord = "101 " + std::string(100, 'w') + "\n";
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"101\n", "line 1: no answer given"},
        {"# x\n101 maybe\n", "line 2: 'maybe' is not ok, error, silent, delay, ignore-first or stray-stx"},
        {"101 ok resend\n", "line 1: no answer given"},
        {"101 ok 1 resend ok 2 3\n", "line 1: nothing may follow the answer to a resend"},
        {"101 delay x ok\n", "line 1: delay needs milliseconds"},
        {"101 delay -5 ok\n", "line 1: delay needs milliseconds"},
        {"101 ok two words\n", "line 1: an ok value is one word"},
        {"101 silent please\n", "line 1: nothing may follow silent"},
        // The file's bytes never reach the terminal raw: an escape sequence
        // is shown as its bytes, and a long word cut.
        {"101 \x1B[2J\x1B]0;owned\x07\n", "line 1: '\\x1B[2J\\x1B]0;owned\\x07' is not ok"},
        {"101 \xC2\x9B" "31m\n", "line 1: '\\xC2\\x9B31m' is not ok"},
        {longWord.c_str(), "line 1: 'wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww...' is not"},
    };
    for (const auto& c : cases) {
        std::vector<RoomAnswer> answers;
        std::string error;
        EXPECT_FALSE(kc::sim::parseRoomAnswers(c.file, &answers, &error)) << c.file;
        EXPECT_EQ(error.compare(0, std::string(c.reason).size(), c.reason), 0) << error;
    }
}

TEST(WireText, Utf8BecomesCodePage1250AndOtherBytesStay) {
    EXPECT_EQ(kc::sim::utf8ToCp1250("\xC4\x8C" "ita\xC4\x8D"), "\xC8" "ita\xE8");  // Čitač
    // Several bytes become one: the euro sign goes in as E2 82 AC and comes out as 80.
    EXPECT_EQ(kc::sim::utf8ToCp1250("\xC5\xA0" "ifra \xC5\xBD" "a\xC4\x91" "a \xE2\x82\xAC"),
              "\x8A" "ifra \x8E" "a\xF0" "a \x80");  // Šifra Žađa €
    EXPECT_EQ(kc::sim::utf8ToCp1250("plain"), "plain");
    EXPECT_EQ(kc::sim::utf8ToCp1250("\xE4\xB8\xAD"), "?");  // not in the code page
    // Already code page 1250 (not UTF-8): unchanged.
    EXPECT_EQ(kc::sim::utf8ToCp1250("\xC8" "ita\xE8"), "\xC8" "ita\xE8");
    EXPECT_EQ(kc::sim::utf8ToCp1250("\xC0\x80"), "\xC0\x80");  // an overlong form is not UTF-8
}

TEST(WireText, RoomOfARequestIsItsRnField) {
    // The record type KRN also holds the letters RN, so a search for RN anywhere would stop in the
    // type and miss 101; the field has to begin with it.
    EXPECT_EQ(kc::sim::roomOfRequest("KRN|WSVorn|KTN|KC1|RN101|DT11:00|"), "101");
    EXPECT_EQ(kc::sim::roomOfRequest("KD|WSVorn|RN7 B|KC1|"), "7 B");
    EXPECT_EQ(kc::sim::roomOfRequest("KD|WSVorn|KC1|"), "");
}

using SimulatorAnswers = CommTcpTest;

const std::string kRequestFor101 = "KRN|WSVorn|KTN|KC1|RN101|DT11:00|";

TEST_F(SimulatorAnswers, ScriptedRoomsAreAnsweredAsTheirLinesSay) {
    kc::sim::Options options;
    std::string error;
    ASSERT_TRUE(kc::sim::parseRoomAnswers("101 ok 4711\n"
                                          "102 delay 150 error \xC4\x8C" "ita\xC4\x8D\n"
                                          "103 silent\n",
                                          &options.roomAnswers, &error));
    // Room 104 below gets its error from this, while 101 stays ok: a room's own line goes before
    // the counted faults.
    options.errorEvery = 1;  // rooms not in the file: every request an error
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);

    ASSERT_GT(link->sendRecord(kRequestFor101), 0);
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$24711|");

    Clock::time_point start = Clock::now();
    ASSERT_GT(link->sendRecord("KD|WSVorn|RN102|KC1|"), 0);
    ASSERT_TRUE(link->nextRecord(&answer));
    // The clock was started before the send, so the whole delay of 150 ms lies within the measured
    // time; 140 leaves room for coarse timers.
    EXPECT_GE(msSince(start), 140);
    EXPECT_EQ(bodyOf(answer), "KA|ASER|CT\xC8" "ita\xE8|");  // code page 1250 on the wire

    // Room 103 is never answered: the next answer is room 104's.
    ASSERT_GT(link->sendRecord("KRO|WSVorn|KTO|KC1|RN103|DT11:00|"), 0);
    ASSERT_GT(link->sendRecord("KRO|WSVorn|KTO|KC1|RN104|DT11:00|"), 0);
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASER|CTKartica nije izradena|");
    kc::sim::Counters counters = simulator.counters();
    // Scripted answers are counted like the others: 103 is the dropped one, 101 the ok one, 102
    // and 104 are the two errors.
    EXPECT_EQ(counters.dropped, 1);
    EXPECT_EQ(counters.answersOk, 1);
    EXPECT_EQ(counters.answersError, 2);
}

TEST_F(SimulatorAnswers, APortInUseIsReportedAsSuch) {
    kc::sim::Simulator& first = startSimulator();
    kc::sim::Options options;
    options.port = first.port();
    kc::sim::Simulator second(options);
    EXPECT_FALSE(second.start());
    EXPECT_NE(second.startError().find("already in use"), std::string::npos) << second.startError();
}

TEST_F(SimulatorAnswers, OnlyLoopbackUnlessAnyAddressIsAsked) {
    kc::sim::Options options;
    options.host = "0.0.0.0";
    kc::sim::Simulator refused(options);
    EXPECT_FALSE(refused.start());
    EXPECT_NE(refused.startError().find("not a loopback address"), std::string::npos);

    options.anyAddress = true;
    kc::sim::Simulator& simulator = startSimulator(options);
    ASSERT_TRUE(simulator.running());
    auto link = connect(simulator);  // reached through the loopback address
    ASSERT_GT(link->sendRecord(kRequestFor101), 0);
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer));
    // Without a scripted value the ok answers are numbered, so the first one carries 1 after the
    // $2.
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
}

}  // namespace
}  // namespace kc::test
