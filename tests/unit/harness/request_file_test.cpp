/*
 * Checks how request text becomes requests or errors. The single-line tests hand parseRequestLine
 * a text and a line number, then compare the fields of the request or the exact wording of the
 * error. The whole-text tests feed a stream to parseRequestText, which gathers requests and errors
 * in two lists and must go on counting through blank, comment and faulty lines, so that each entry
 * carries its own line number. Most cases sit in tables whose text is also the trace, so a failure
 * names its row.
 */
#include "harness/request_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kc::harness {
namespace {

// One accepted line and what must come out of it. A field the line leaves out is listed with its
// default: keys "1", no dates, no options and Outcome::Completed. The key count is compared as
// text, the options as numbers.
struct GoodLine {
    const char* text;
    const char* type;
    const char* room;
    const char* keys;
    const char* arrival;    // "" = none, else YYYY-MM-DD
    const char* departure;  // "" = none, else YYYY-MM-DD HH:MM
    std::vector<int> options;
    Outcome expected;
};

// Turns an absent date into empty text, so one string comparison checks both presence and value.
// The year 2025, month 1 and day 2 give "2025-01-02": ten characters and a terminator, which fit
// the 16 bytes.
std::string dateText(const std::optional<CalendarDate>& date) {
    if (!date) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
    return text;
}

// The rows pin down more than the plain fields: the type keeps the letter case it was written in,
// fields may come in any order, options stay in the order given (20, 1, 7), and blanks, tabs and a
// trailing comment are skipped. Arrival and departure on the same day are accepted.
TEST(RequestFile, GoodLinesGiveTheirFields) {
    const GoodLine cases[] = {
        {"KRN room=101 keys=2 arrival=2024-12-19 departure=2024-12-21T11:00 options=1,3", "KRN",
         "101", "2", "2024-12-19", "2024-12-21 11:00", {1, 3}, Outcome::Completed},
        {"KD room=101 keys=1", "KD", "101", "1", "", "", {}, Outcome::Completed},
        {"krd room=A-12", "krd", "A-12", "1", "", "", {}, Outcome::Completed},
        {"  KRO\troom=7  departure=2025-01-02  # late checkout", "KRO", "7", "1", "",
         "2025-01-02 00:00", {}, Outcome::Completed},
        {"KD room=9 expect=failed", "KD", "9", "1", "", "", {}, Outcome::Failed},
        {"KRN room=5 options=20,1,7 expect=completed keys=99", "KRN", "5", "99", "", "",
         {20, 1, 7}, Outcome::Completed},
        {"KRN room=1 arrival=2024-02-29 departure=2024-02-29T23:59", "KRN", "1", "1",
         "2024-02-29", "2024-02-29 23:59", {}, Outcome::Completed},
        {"KRN room=1 arrival=1999-12-31", "KRN", "1", "1", "1999-12-31", "", {},
         Outcome::Completed},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedLine parsed = parseRequestLine(c.text, 4);
        // Both checks end the test on failure, because the request is dereferenced next. The error
        // text is streamed only when the check fails, which is when there is an error to read.
        ASSERT_FALSE(parsed.error) << *parsed.error;
        ASSERT_TRUE(parsed.request);
        const RequestSpec& r = *parsed.request;
        EXPECT_EQ(r.line, 4);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.room, c.room);
        EXPECT_EQ(r.keys, c.keys);
        EXPECT_EQ(dateText(r.arrival), c.arrival);
        std::string departure;
        // A departure given without a time counts as midnight, so "2025-01-02" is expected as
        // "2025-01-02 00:00". The time part takes six characters and a terminator of the eight
        // bytes.
        if (r.departure) {
            char time[8];
            std::snprintf(time, sizeof time, " %02d:%02d", r.departureHour, r.departureMinute);
            departure = dateText(r.departure) + time;
        }
        EXPECT_EQ(departure, c.departure);
        EXPECT_EQ(r.options, c.options);
        EXPECT_EQ(r.expected, c.expected);
    }
}

// Such lines give neither a request nor an error, a third outcome that callers of parseRequestLine
// have to allow for. A leading "#" hides the rest even when it would be a good request.
TEST(RequestFile, BlankAndCommentLinesGiveNothing) {
    for (const char* text : {"", "   \t ", "# KRN room=1", "   # indented comment"}) {
        ParsedLine parsed = parseRequestLine(text, 1);
        EXPECT_FALSE(parsed.request) << text;
        EXPECT_FALSE(parsed.error) << text;
    }
}

// One refused line and its whole message. The comparison is exact, so rewording a message in the
// parser means changing its row here.
struct BadLine {
    const char* text;
    const char* message;
};

// Several rows lie just past a limit whose near side is accepted above: 2023-02-29 against
// 2024-02-29, T24:00 against T23:59, keys=100 against 99, options=21 against 20. An empty piece
// between or after commas is reported as option "", and bytes outside ASCII appear in the message
// as escapes such as \xC5 so that it stays printable.
TEST(RequestFile, MalformedLinesAreRefusedWithAClearMessage) {
    const BadLine cases[] = {
        {"KRX room=1", "unknown request type \"KRX\" (expected KRN, KRD, KRO or KD)"},
        {"room=1 KRN", "the line must begin with the request type (KRN, KRD, KRO or KD)"},
        {"KRN", "missing field \"room\""},
        {"KRN keys=2", "missing field \"room\""},
        {"KRN room101", "\"room101\" is not a field=value pair"},
        {"KRN =101", "\"=101\" is not a field=value pair"},
        {"KRN room=1 colour=red",
         "unknown field \"colour\" (fields: room, keys, arrival, departure, options, expect)"},
        {"KRN room=1 room=2", "field \"room\" is given twice"},
        {"KRN room=", "field \"room\" has no value"},
        {"KRN room=1|2", "room \"1|2\" may hold only printable ASCII characters other than \"|\""},
        {"KRN room=\xC5\xA0", "room \"\\xC5\\xA0\" may hold only printable ASCII characters other "
                              "than \"|\""},
        {"KRN room=1 keys=0", "keys \"0\" is not a number from 1 to 99"},
        {"KRN room=1 keys=100", "keys \"100\" is not a number from 1 to 99"},
        {"KRN room=1 keys=two", "keys \"two\" is not a number from 1 to 99"},
        {"KRN room=1 arrival=2024-13-01", "arrival \"2024-13-01\" is not a valid date YYYY-MM-DD"},
        {"KRN room=1 arrival=2023-02-29", "arrival \"2023-02-29\" is not a valid date YYYY-MM-DD"},
        {"KRN room=1 arrival=24-12-19", "arrival \"24-12-19\" is not a valid date YYYY-MM-DD"},
        {"KRN room=1 arrival=2024-12-19T10:00",
         "arrival \"2024-12-19T10:00\" is not a valid date YYYY-MM-DD"},
        {"KRN room=1 departure=2024-12-21T24:00",
         "departure \"2024-12-21T24:00\" is not a valid date YYYY-MM-DD or date and time "
         "YYYY-MM-DDTHH:MM"},
        {"KRN room=1 departure=2024-12-21T11", "departure \"2024-12-21T11\" is not a valid date "
                                               "YYYY-MM-DD or date and time YYYY-MM-DDTHH:MM"},
        {"KRN room=1 arrival=2024-12-19 departure=2024-12-18",
         "departure 2024-12-18 is before arrival 2024-12-19"},
        {"KRN room=1 options=0", "option \"0\" is not a number from 1 to 20"},
        {"KRN room=1 options=21", "option \"21\" is not a number from 1 to 20"},
        {"KRN room=1 options=1,,2", "option \"\" is not a number from 1 to 20"},
        {"KRN room=1 options=1,", "option \"\" is not a number from 1 to 20"},
        {"KRN room=1 options=3,3", "option 3 is given twice"},
        {"KD room=1 options=1", "field \"options\" applies to KRN, KRD and KRO requests only"},
        {"KD room=1 arrival=2024-12-19",
         "field \"arrival\" applies to KRN, KRD and KRO requests only"},
        {"KRN room=1 expect=maybe", "expect \"maybe\" is neither completed nor failed"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedLine parsed = parseRequestLine(c.text, 1);
        EXPECT_FALSE(parsed.request);
        ASSERT_TRUE(parsed.error);
        EXPECT_EQ(*parsed.error, c.message);
    }
}

// An unknown word is quoted up to 40 characters and then "...", so 100 letters Q give 40 of them
// in the message.
TEST(RequestFile, LongWordsAreCutInMessagesAndLongRoomsRefused) {
    std::string longType(100, 'Q');
    ParsedLine parsed = parseRequestLine(longType + " room=1", 1);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(*parsed.error, "unknown request type \"" + std::string(40, 'Q') +
                                 "...\" (expected KRN, KRD, KRO or KD)");

    // The limit is tried on both sides: 128 characters pass and 129 are refused. That matches the
    // room field of KeyRequest, which holds 128 characters and a terminator.
    EXPECT_TRUE(parseRequestLine("KRN room=" + std::string(128, '7'), 1).request);
    parsed = parseRequestLine("KRN room=" + std::string(129, '7'), 1);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(*parsed.error, "room is longer than 128 characters");
}

TEST(RequestFile, FileKeepsLineNumbersAndGoesOnAfterAnError) {
    std::istringstream in(
        "\xEF\xBB\xBF# sample\r\n"
        "KRN room=101 keys=2\r\n"
        "\r\n"
        "KRN room=102 keys=x\n"
        "KD room=101\n"
        "KRN room=" + std::string(kMaxLineLength, '1') + "\n"
        "KRO room=103");  // no line end at the end of the file
    RequestFile file = parseRequestText(in);
    // The sizes are asserted before the elements are read, since a shorter list would be indexed
    // past its end.
    ASSERT_EQ(file.requests.size(), 3u);
    EXPECT_EQ(file.requests[0].line, 2);
    EXPECT_EQ(file.requests[0].room, "101");
    EXPECT_EQ(file.requests[1].line, 5);
    EXPECT_EQ(file.requests[1].type, "KD");
    EXPECT_EQ(file.requests[2].line, 7);
    EXPECT_EQ(file.requests[2].room, "103");
    ASSERT_EQ(file.errors.size(), 2u);
    EXPECT_EQ(file.errors[0].line, 4);
    EXPECT_EQ(file.errors[0].message, "keys \"x\" is not a number from 1 to 99");
    EXPECT_EQ(file.errors[1].line, 6);
    EXPECT_EQ(file.errors[1].message, "line is longer than 1024 characters");
}

// The start has 12 characters, so 1012 letters fill the line up to 1024. The carriage return that
// follows must not count towards the length, or the line would be refused.
TEST(RequestFile, ALineOfExactlyTheLimitIsRead) {
    std::string line = "KRN room=1 #";
    line += std::string(kMaxLineLength - line.size(), 'c');
    std::istringstream in(line + "\r\n");
    RequestFile file = parseRequestText(in);
    EXPECT_TRUE(file.errors.empty());
    EXPECT_EQ(file.requests.size(), 1u);
}

}  // namespace
}  // namespace kc::harness
