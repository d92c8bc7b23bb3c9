/*
 * Checks the record that a parsed request line becomes when it is handed to the module: the text
 * fields, the dates, the linked list of options, and the description and type code kept beside it.
 * Each test parses a line, builds a HostRequest from it and reads the record through the pointer
 * that the request lends out, so the request has to stay alive while the record is read.
 */
#include "harness/host_request.h"

#include <gtest/gtest.h>

#include <string>

namespace kc::harness {
namespace {

RequestSpec parse(const std::string& line) {
    ParsedLine parsed = parseRequestLine(line, 12);
    // A failed parse is noted but does not stop the test, which goes on with an empty spec;
    // ASSERT_TRUE cannot be used in a function that returns a value.
    EXPECT_TRUE(parsed.request) << line;
    return parsed.request.value_or(RequestSpec{});
}

TEST(HostRequest, RecordHoldsTheFieldsInTheLayoutsTheModuleReads) {
    HostRequest request(parse(
        "KRN room=101 keys=2 arrival=2024-12-19 departure=2024-12-21T11:05 options=3,1,20"));
    const KeyRequest& r = *request.record();
    EXPECT_STREQ(r.requestType, "KRN");
    EXPECT_STREQ(r.roomNumber, "101");
    EXPECT_STREQ(r.keyCount, "2");
    // A tm counts years from 1900 and months from 0, so December 2024 is 124 and 11.
    EXPECT_EQ(r.arrival.tm_year, 124);
    EXPECT_EQ(r.arrival.tm_mon, 11);
    EXPECT_EQ(r.arrival.tm_mday, 19);
    EXPECT_EQ(r.departure.tm_year, 124);
    EXPECT_EQ(r.departure.tm_mon, 11);
    EXPECT_EQ(r.departure.tm_mday, 21);
    EXPECT_EQ(r.departure.tm_hour, 11);
    EXPECT_EQ(r.departure.tm_min, 5);
    EXPECT_EQ(r.typeCode, 0);
    EXPECT_STREQ(r.answerValue, "");

    // A doubly linked list in the order written, every option chosen.
    const char* numbers[] = {"3", "1", "20"};
    const KeyOptionNode* node = r.options;
    const KeyOptionNode* previous = nullptr;
    for (const char* number : numbers) {
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->option, nullptr);
        EXPECT_STREQ(node->option->number, number);
        EXPECT_EQ(node->option->selected, 1);
        // Comparing with the node just visited checks the back links too; the first must be null.
        EXPECT_EQ(node->previous, previous);
        previous = node;
        node = node->next;
    }
    EXPECT_EQ(node, nullptr);
}

TEST(HostRequest, WithoutDatesOrOptionsTheModuleFindsNone) {
    HostRequest request(parse("KD room=7"));
    const KeyRequest& r = *request.record();
    EXPECT_EQ(r.options, nullptr);
    // tm_year below 100 means "no date" to the module.
    EXPECT_EQ(r.arrival.tm_year, 0);
    EXPECT_EQ(r.departure.tm_year, 0);
    EXPECT_EQ(r.departure.tm_hour, 0);
    EXPECT_EQ(r.departure.tm_min, 0);
    EXPECT_STREQ(r.keyCount, "1");
}

TEST(HostRequest, DescriptionAndTypeCode) {
    struct Case {
        const char* line;
        const char* description;
        std::int64_t typeCode;
    };
    const Case cases[] = {
        {"KRN room=101 keys=2", "KRN room 101, 2 keys", 61},
        {"krd room=5", "krd room 5, 1 key", 62},
        {"KRO room=A-1 keys=12", "KRO room A-1, 12 keys", 63},
        {"KD room=101 keys=1", "KD room 101, 1 key", 69},
    };
    // "krd" keeps its case in the description and still gets 62. Without keys= the count is 1,
    // written as "1 key".
    for (const Case& c : cases) {
        HostRequest request(parse(c.line));
        EXPECT_EQ(request.description(), c.description);
        EXPECT_EQ(request.expectedTypeCode(), c.typeCode) << c.line;
    }
}

TEST(HostRequest, LongestRoomFitsItsField) {
    std::string room(kMaxRoomLength, 'R');
    HostRequest request(parse("KRN room=" + room));
    // Reading stops at the terminator, so equality also shows that one follows the longest room.
    EXPECT_EQ(std::string(request.record()->roomNumber), room);
}

}  // namespace
}  // namespace kc::harness
