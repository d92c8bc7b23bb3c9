// Splitting a received record into its fields, and looking them up.
#include "link/record_fields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <new>
#include <string>
#include <utility>

#include "nothrow_failure.h"
#include <vector>

namespace {

using kc::link::FieldList;
using kc::link::fieldValue;
using kc::link::hasFieldsBesidesType;
using kc::link::parseRecord;
using kc::link::RecordField;
using kc::link::recordType;

using Fields = std::vector<std::pair<std::string, std::string>>;

std::int32_t parse(FieldList& list, const std::string& bytes, std::int32_t count = -1) {
    return parseRecord(list, bytes.data(),
                       count == -1 ? static_cast<std::int32_t>(bytes.size()) : count);
}

// The fields oldest first, checking both links on the way.
Fields fieldsOf(const FieldList& list) {
    std::vector<const RecordField*> newestFirst;
    for (const RecordField* f = list.newest(); f != nullptr; f = f->older) newestFirst.push_back(f);
    Fields out;
    for (std::size_t i = newestFirst.size(); i-- > 0;) {
        const RecordField* f = newestFirst[i];
        EXPECT_EQ(f->newer, i == 0 ? nullptr : newestFirst[i - 1]);
        EXPECT_LE(std::string(f->identifier).size(), 2u);
        EXPECT_LE(std::string(f->value).size(), 255u);
        out.emplace_back(f->identifier, f->value);
    }
    if (!newestFirst.empty()) {
        EXPECT_EQ(list.oldest(), newestFirst.back());
    }
    return out;
}

struct ParseCase {
    const char* name;
    std::string bytes;
    std::int32_t count;  // -1: all of bytes
    Fields fields;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseRecord : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRecord, MakesTheFieldsInOrder) {
    const ParseCase& c = GetParam();
    FieldList list;
    parse(list, "\x02OL|D1|D2|\x03");  // an earlier record's fields go first
    EXPECT_EQ(parse(list, c.bytes, c.count), static_cast<std::int32_t>(c.fields.size()));
    EXPECT_EQ(fieldsOf(list), c.fields);
    EXPECT_EQ(list.empty(), c.fields.empty());
    EXPECT_EQ(std::string(recordType(list)), c.fields.empty() ? "" : c.fields.front().first);
    EXPECT_EQ(hasFieldsBesidesType(list), c.fields.size() > 1);
}

const std::string kValue300(300, 'v');

INSTANTIATE_TEST_SUITE_P(
    Records, ParseRecord,
    ::testing::Values(
        ParseCase{"LinkStart", "\x02LS|DA240305|TI140709|\x03", -1,
                  {{"LS", ""}, {"DA", "240305"}, {"TI", "140709"}}},
        ParseCase{"Answer", "\x02KA|ASOK|CTall fine|$2R0102|\x03", -1,
                  {{"KA", ""}, {"AS", "OK"}, {"CT", "all fine"}, {"$2", "R0102"}}},
        ParseCase{"TypeOnly", "\x02LS|\x03", -1, {{"LS", ""}}},
        ParseCase{"TypeWithAValue", "\x02LSxy|\x03", -1, {{"LS", "xy"}}},
        ParseCase{"NoBar", "\x02LS\x03", -1, {}},
        ParseCase{"StxThenEtx", "\x02\x03", -1, {}},
        ParseCase{"StxOnly", "\x02", -1, {}},
        ParseCase{"UnclosedLastFieldIsDropped", "\x02KA|ASOK|CTtrailing\x03", -1,
                  {{"KA", ""}, {"AS", "OK"}}},
        ParseCase{"OneCharacterField", "\x02LS|A|\x03", -1, {{"LS", ""}, {"A", ""}}},
        ParseCase{"TwoBarsInARow", "\x02LS||DA1|\x03", -1, {{"LS", ""}, {"", ""}, {"DA", "1"}}},
        ParseCase{"ValueCutAt255", "\x02LS|DA" + kValue300 + "|TI1|\x03", -1,
                  {{"LS", ""}, {"DA", kValue300.substr(0, 255)}, {"TI", "1"}}},
        ParseCase{"BytesPassThroughUnchanged", "\x02KA|CT\xC8\x8A\x02\x7F x|\x03", -1,
                  {{"KA", ""}, {"CT", "\xC8\x8A\x02\x7F x"}}},
        ParseCase{"NulEndsTheWalk", std::string("\x02LS|DA1\0|TI2|\x03", 14), -1, {{"LS", ""}}},
        ParseCase{"BytesAfterEtxAreNotLookedAt", "\x02LS|\x03TI2|", -1, {{"LS", ""}}},
        ParseCase{"CountEndsTheWalk", "\x02LS|DA1|TI2|\x03", 8, {{"LS", ""}, {"DA", "1"}}},
        ParseCase{"CutRecordWithoutEtxKeepsClosedFields", "\x02LS|DA1|TI2", -1,
                  {{"LS", ""}, {"DA", "1"}}},
        ParseCase{"CountOfOne", "\x02LS|\x03", 1, {}},
        ParseCase{"CountOfZero", "\x02LS|\x03", 0, {}},
        ParseCase{"NegativeCount", "\x02LS|\x03", -7, {}},
        ParseCase{"NotStx", "LS|DA1|\x03", -1, {}},
        ParseCase{"StrayByteResult", "\x15", -1, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(RecordFields, AbsentBytesEmptyTheList) {
    FieldList list;
    parse(list, "\x02LS|\x03");
    EXPECT_EQ(parseRecord(list, nullptr, 10), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_STREQ(recordType(list), "");
}

TEST(RecordFields, FieldValueFindsTheNewestMatchIgnoringAsciiCase) {
    FieldList list;
    parse(list, "\x02KA|ASNO|as\xC8x|AsOK|CTtext|$2R1|\xC8\xC8sw|\x03");
    EXPECT_STREQ(fieldValue(list, "AS"), "OK");
    EXPECT_STREQ(fieldValue(list, "as"), "OK");
    EXPECT_STREQ(fieldValue(list, "ct"), "text");
    EXPECT_STREQ(fieldValue(list, "$2"), "R1");
    EXPECT_STREQ(fieldValue(list, "KA"), "");  // the type's own field takes part
    EXPECT_STREQ(fieldValue(list, "\xC8\xC8"), "sw");
    EXPECT_STREQ(fieldValue(list, "\xE8\xE8"), "");  // only A-Z fold
    EXPECT_STREQ(fieldValue(list, "XX"), "");
    EXPECT_STREQ(fieldValue(list, "A"), "");  // whole identifiers only
    EXPECT_STREQ(fieldValue(list, "ASO"), "");
    EXPECT_STREQ(fieldValue(list, nullptr), "");

    parse(list, "\x02KA|ASOK|\x03");
    EXPECT_STREQ(fieldValue(list, "ka"), "");
    EXPECT_STREQ(recordType(list), "KA");
    FieldList empty;
    EXPECT_STREQ(fieldValue(empty, "AS"), "");
}

TEST(RecordFields, FieldWithEmptyIdentifierIsFoundByTheEmptyText) {
    FieldList list;
    parse(list, "\x02LS||\x03");
    EXPECT_EQ(fieldsOf(list), (Fields{{"LS", ""}, {"", ""}}));
    EXPECT_STREQ(fieldValue(list, ""), "");
}

TEST(RecordFields, AllocationFailureKeepsTheFieldsMadeSoFar) {
    for (int failAt = 1; failAt <= 4; ++failAt) {
        FieldList list;
        std::int32_t made;
        {
            kc::test::NothrowFailure failing(failAt - 1);
            made = parse(list, "\x02KA|ASOK|CTx|$2R|\x03");
        }
        EXPECT_EQ(made, failAt - 1);
        Fields expected = Fields{{"KA", ""}, {"AS", "OK"}, {"CT", "x"}, {"$2", "R"}};
        expected.resize(static_cast<std::size_t>(failAt - 1));
        EXPECT_EQ(fieldsOf(list), expected) << "failing allocation " << failAt;
        EXPECT_FALSE(list.whole()) << "failing allocation " << failAt;
        // The next record that splits in full is whole again.
        parse(list, "\x02KA|ASOK|\x03");
        EXPECT_TRUE(list.whole());
    }
}

TEST(RecordFields, ManyFieldsAreFreedAndRebuilt) {
    std::string big = "\x02LS|";
    for (int i = 0; i < 3000; ++i) big += "DA" + std::to_string(i) + "|";
    big += "\x03";
    FieldList list;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(parse(list, big), 3001);
        EXPECT_STREQ(fieldValue(list, "DA"), "2999");
        EXPECT_STREQ(recordType(list), "LS");
    }
    list.clear();
    EXPECT_TRUE(list.empty());
    list.clear();  // twice is harmless
}

}  // namespace
