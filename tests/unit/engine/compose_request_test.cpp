// The KR and KD record texts composed from the host's key request.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/compose_request.h"
#include "host/request_copy.h"
#include "key_request_builder.h"

namespace {

using kc::engine::kRecordTextSize;

// The record of a request whose type is parsed as the fetch parses it.
const char* composeRequest(const KeyRequest& request, char* output) {
    return kc::engine::composeRequest(request, kc::host::RequestType::of(request.requestType), output);
}
using kc::test::HostRequest;
using kc::test::RequestBuilder;

// The usual stay: 19 to 21 December 2024, departure at 11:00.
RequestBuilder stay(const char* type) {
    // Cases chain further calls onto this base. A later call replaces what was set here, as
    // room("") does, so an expected text differs from the usual one just where its case says.
    return RequestBuilder(type)
        .room("101")
        .keys("2")
        .arrival(2024, 12, 19)
        .departure(2024, 12, 21, 11, 0);
}

// One row of the table: a request to build and the text it must give. The name becomes part of the
// test's name, so it has to be unique and made of letters and digits.
struct ComposeCase {
    const char* name;
    // A function rather than a finished request, so each request is built while its own test runs
    // and a failed EXPECT inside a lambda is reported for that test.
    HostRequest (*make)();
    // Empty for a type that gives no record; composeRequest still returns the buffer then, holding
    // an empty text.
    const char* expected;
};

// A key request gives its type, WS, KT with the type from its third character on, KC, RN, GA, GD,
// DT and KO; a KD gives RN before KC and no dates or options. Empty room or key texts drop their
// field, and so does a date before 2000, while DT stays even when the time is all zero. KO has one
// digit for each option from 1 to 20. In HugeNumberSetsNothing the number is 2^32 + 1, which would
// turn into option 1 if it were cut to 32 bits.
const ComposeCase kCases[] = {
    {"WorkedKeyRequest",
     [] {
         return stay("KRN").options({{1, true}, {2, false}, {3, true}}).build();
     },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO10100000000000000000|"},
    {"WorkedKeyDeletion", [] { return RequestBuilder("KD").room("101").keys("1").build(); },
     "KD|WSVorn|RN101|KC1|"},
    {"KeyDeletionIgnoresDatesAndOptions",
     [] {
         return stay("KD").keys("1").options({{1, true}}).build();
     },
     "KD|WSVorn|RN101|KC1|"},
    {"KeyDeletionWithoutRoomOrKeys", [] { return RequestBuilder("KD").build(); }, "KD|WSVorn|"},
    {"KeyDeletionWithoutRoom", [] { return RequestBuilder("KD").keys("3").build(); },
     "KD|WSVorn|KC3|"},
    {"KeyDeletionWithoutKeys", [] { return RequestBuilder("KD").room("7").build(); },
     "KD|WSVorn|RN7|"},
    {"DuplicateKey", [] { return stay("KRD").build(); },
     "KRD|WSVorn|KTD|KC2|RN101|GA241219|GD241221|DT11:00|"},
    {"OneMoreKey", [] { return stay("KRO").build(); },
     "KRO|WSVorn|KTO|KC2|RN101|GA241219|GD241221|DT11:00|"},
    {"KeyRequestWithoutRoom", [] { return stay("KRN").room("").build(); },
     "KRN|WSVorn|KTN|KC2|GA241219|GD241221|DT11:00|"},
    {"KeyRequestWithoutKeys", [] { return stay("KRN").keys("").build(); },
     "KRN|WSVorn|KTN|RN101|GA241219|GD241221|DT11:00|"},
    {"ArrivalIn1999", [] { return stay("KRN").arrival(1999, 12, 31).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GD241221|DT11:00|"},
    {"ArrivalIn2000", [] { return stay("KRN").arrival(2000, 1, 1).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA000101|GD241221|DT11:00|"},
    {"DepartureIn1999KeepsItsTime", [] { return stay("KRN").departure(1999, 6, 5, 7, 30).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|DT07:30|"},
    {"DepartureAllZero", [] { return stay("KRN").departureTime(KeyTime{}).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|DT00:00|"},
    {"NothingButTheType", [] { return RequestBuilder("KRN").build(); }, "KRN|WSVorn|KTN|DT00:00|"},
    {"Year2100PrintsAllDigits",
     [] {
         // The year is printed as tm_year - 100 with at least two digits: 200 gives 100, so the
         // date reads 100, 01, 02 and is one digit longer than usual.
         KeyTime time = kc::test::calendarTime(2100, 1, 2);
         EXPECT_EQ(time.tm_year, 200);
         return stay("KRN").arrivalTime(time).build();
     },
     "KRN|WSVorn|KTN|KC2|RN101|GA1000102|GD241221|DT11:00|"},
    {"OutOfRangeMembersPrintAsPrintfDoes",
     [] {
         // Members are padded to two characters and never cut. Year 100 prints as 00, month -3 + 1
         // as -2 and day -1 as -1, which gives GA00-2-1.
         KeyTime arrival{};
         arrival.tm_year = 100;
         arrival.tm_mon = -3;
         arrival.tm_mday = -1;
         KeyTime departure{};
         // Likewise 24, 12 and 123 join to GD2412123, and hour -7 with minute 123 gives DT-7:123.
         departure.tm_year = 124;
         departure.tm_mon = 11;
         departure.tm_mday = 123;
         departure.tm_hour = -7;
         departure.tm_min = 123;
         return stay("KRN").arrivalTime(arrival).departureTime(departure).build();
     },
     "KRN|WSVorn|KTN|KC2|RN101|GA00-2-1|GD2412123|DT-7:123|"},
    {"LowerCaseTypeKeepsItsCase", [] { return stay("krn").build(); },
     "krn|WSVorn|KTn|KC2|RN101|GA241219|GD241221|DT11:00|"},
    {"MixedCaseKeyDeletion", [] { return RequestBuilder("kD").room("9").build(); },
     "kD|WSVorn|RN9|"},
    {"NoOptionSelected",
     [] {
         // Nodes that select nothing still bring the KO field, all zeros; a list of null nodes
         // alone leaves it out.
         return stay("KRN").options({{1, false}, {2, false}, {20, false}}).build();
     },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00000000000000000000|"},
    {"OptionsOneAndTwenty",
     [] {
         // The number decides the position, not the order in the list: 20 comes first here and
         // still sets the last digit.
         return stay("KRN").options({{20, true}, {1, true}}).build();
     },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO10000000000000000001|"},
    {"OptionTwentyOneSetsNothing",
     [] {
         return stay("KRN").options({{21, true}}).build();
     },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00000000000000000000|"},
    {"OptionZeroAndNegativeSetNothing",
     [] {
         return stay("KRN").options({{0, true}, {-1, true}}).build();
     },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00000000000000000000|"},
    {"NonNumericOptionSetsNothing", [] { return stay("KRN").rawOption("A", 1).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00000000000000000000|"},
    {"BlankBeforeDigitIsSkipped", [] { return stay("KRN").rawOption(" 7", 1).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00000010000000000000|"},
    {"DigitsUpToTheFirstOtherCharacter", [] { return stay("KRN").rawOption("12ab", 1).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00000000000100000000|"},
    {"HugeNumberSetsNothing", [] { return stay("KRN").rawOption("4294967297", 1).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00000000000000000000|"},
    {"SelectedMustBeExactlyOne",
     [] { return stay("KRN").rawOption("2", 2).rawOption("3", 0xFF).rawOption("4", 1).build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00010000000000000000|"},
    {"DuplicateNumberIsHarmless",
     [] {
         return stay("KRN").options({{5, true}, {5, false}, {5, true}}).build();
     },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO00001000000000000000|"},
    {"NullNodesAreSkipped",
     [] { return stay("KRN").nullOption().option(2, true).nullOption().build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO01000000000000000000|"},
    {"OnlyNullNodesGiveNoOptionField", [] { return stay("KRN").nullOption().nullOption().build(); },
     "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|"},
    {"UnknownType",
     [] {
         return stay("XX").options({{1, true}}).build();
     },
     ""},
    {"KeyDeletionWithSuffixIsUnknown", [] { return stay("KDX").build(); }, ""},
    {"SingleLetterType", [] { return stay("K").build(); }, ""},
    {"EmptyType", [] { return stay("").build(); }, ""},
};

// Found by GoogleTest through the argument's type; a failure then shows the case's name instead of
// the struct's bytes.
void PrintTo(const ComposeCase& c, std::ostream* out) { *out << c.name; }

class Compose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, GivesTheRecordTextAndLeavesTheRequestAlone) {
    HostRequest host = GetParam().make();
    // Taken before the first composition, so the comparison at the end covers both runs.
    const std::vector<unsigned char> before = host.snapshot();

    // The two buffers start with different letters, so anything left unwritten inside the text
    // would differ from the expected text in both runs.
    std::vector<char> first(kRecordTextSize, 'Z');
    const char* text = composeRequest(*host.request(), first.data());
    EXPECT_EQ(text, first.data());
    EXPECT_EQ(std::string(text), GetParam().expected);

    // No time of composition in the text: a second run gives the same.
    std::vector<char> second(kRecordTextSize, 'Y');
    EXPECT_EQ(std::string(composeRequest(*host.request(), second.data())), GetParam().expected);

    EXPECT_EQ(host.snapshot(), before) << "composition wrote into the host's request";
}

INSTANTIATE_TEST_SUITE_P(Texts, Compose, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Composition reads the host's record as it is at that moment: a resend
// after the host changed its record carries the change.
TEST(ComposeRequest, ReadsTheRecordAsItIsNow) {
    HostRequest host = stay("KRN").options({{1, true}}).build();
    char text[kRecordTextSize];
    composeRequest(*host.request(), text);
    EXPECT_EQ(std::string(text),
              "KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO10000000000000000000|");

    // Changes the same request in place and adds a second node; option 1 stays selected, so the
    // digits now begin 1001.
    kc::test::setField(host->roomNumber, "202");
    host.addOption(4, true);
    composeRequest(*host.request(), text);
    EXPECT_EQ(std::string(text),
              "KRN|WSVorn|KTN|KC2|RN202|GA241219|GD241221|DT11:00|KO10010000000000000000|");
}

// A faulty host may leave a text field without its terminator: the text is
// read up to the field's end and no further.
TEST(ComposeRequest, UnterminatedHostTextsStopAtTheirFieldEnd) {
    HostRequest host = RequestBuilder("KRN").padding('P').reserved(0x40).build();
    KeyRequest& r = *host.request();
    std::string type = "KRN" + std::string(sizeof(r.requestType) - 3, 't');
    std::memcpy(r.requestType, type.data(), sizeof(r.requestType));
    std::memset(r.keyCount, '9', sizeof(r.keyCount));
    std::memset(r.roomNumber, 'R', sizeof(r.roomNumber));
    std::memset(r.reserved4, 'X', sizeof(r.reserved4));

    // No listed type: composed as the KRN it begins with, to show every
    // field's bound (the fetch refuses such a type before it is composed).
    char text[kRecordTextSize];
    kc::engine::composeRequest(r, kc::host::RequestType::of("KRN"), text);
    std::string expected = type + "|WSVorn|KT" + type.substr(2) + "|KC999|RN" +
                           std::string(sizeof(r.roomNumber), 'R') + "|DT00:00|";
    EXPECT_EQ(std::string(text), expected);
}

// The option number need not be terminated either: its 129 digits are read
// as one number.
TEST(ComposeRequest, UnterminatedOptionNumberIsReadWithinItsField) {
    HostRequest host = RequestBuilder("KRN").build();
    KeyOption* option = host.addOption(1, true);
    // Leading zeros with a 3 in the very last byte: a reader that stopped early would get 0 and
    // set nothing, while the whole field gives option 3.
    std::memset(option->number, '0', sizeof(option->number));
    option->number[sizeof(option->number) - 1] = '3';
    char text[kRecordTextSize];
    composeRequest(*host.request(), text);
    EXPECT_EQ(std::string(text), "KRN|WSVorn|KTN|DT00:00|KO00100000000000000000|");
}

// The host's time members may hold any value; the text shows them as numbers
// and nothing overflows.
TEST(ComposeRequest, ExtremeTimeValuesPrintInFull) {
    KeyTime arrival{};
    // The year prints as 2147483647 - 100 = 2147483547. The month is printed one higher,
    // 2147483648, which no longer fits an int, so the sum has to be made in a wider type.
    arrival.tm_year = INT_MAX;
    arrival.tm_mon = INT_MAX;
    arrival.tm_mday = INT_MIN;
    KeyTime departure{};
    departure.tm_year = 100;
    // Month -1 becomes 0, so the date is all zeros; hour -1 already fills its two characters and
    // minute 123 keeps its three.
    departure.tm_mon = -1;
    departure.tm_mday = 0;
    departure.tm_hour = -1;
    departure.tm_min = 123;
    HostRequest host = RequestBuilder("KRN").arrivalTime(arrival).departureTime(departure).build();
    char text[kRecordTextSize];
    composeRequest(*host.request(), text);
    EXPECT_EQ(std::string(text),
              "KRN|WSVorn|KTN|GA21474835472147483648-2147483648|GD000000|DT-1:123|");
}

// The longest record the fields allow still fits the buffer whole (its
// type, no listed one, composed as a KR record).
TEST(ComposeRequest, LongestRecordFitsTheBuffer) {
    std::string type = "KR" + std::string(126, 'x');
    std::string room(128, 'r');
    HostRequest host =
        stay(type.c_str()).room(room).keys("99").options({{1, true}, {20, true}}).build();
    char text[kRecordTextSize];
    kc::engine::composeRequest(*host.request(), kc::host::RequestType::of("KRN"), text);
    EXPECT_EQ(std::string(text), type + "|WSVorn|KT" + type.substr(2) + "|KC99|RN" + room +
                                     "|GA241219|GD241221|DT11:00|KO10000000000000000001|");
}

}  // namespace

namespace {

// The walk of a host's option list stops after kMostOptionNodes nodes, so a
// list whose last node points back to its first still gives a record.
TEST(ComposeRequest, OptionListThatRunsInACircleStopsAtTheBound) {
    HostRequest host = RequestBuilder("KRN").room("1").options({{2, true}, {4, false}}).build();
    // The walk now meets both nodes again and again. Option 2 is set each time and option 4 never,
    // so the digits are the same however many rounds the bound allows.
    host.nodes().back()->next = host.nodes().front();
    std::vector<char> text(kRecordTextSize);
    composeRequest(*host.request(), text.data());
    // Opens the circle again before host is destroyed, so it lasts no longer than the call under
    // test.
    host.nodes().back()->next = nullptr;
    EXPECT_NE(std::string(text.data()).find("|KO01000000000000000000|"), std::string::npos);
}

// Nodes past the bound are not looked at: an option there sets nothing.
TEST(ComposeRequest, OptionsPastTheBoundAreIgnored) {
    RequestBuilder builder("KRN");
    // Null nodes count toward the bound as well. These fill all places but one, so option 7 is the
    // last node looked at and option 9 the first one ignored.
    for (int i = 0; i < kc::host::kMostOptionNodes - 1; ++i) builder.nullOption();
    HostRequest host = builder.option(7, true).option(9, true).build();
    std::vector<char> text(kRecordTextSize);
    composeRequest(*host.request(), text.data());
    EXPECT_NE(std::string(text.data()).find("|KO00000010000000000000|"), std::string::npos)
        << text.data();
}

// The field that would change the record, by its name in KeyRequest.
TEST(ComposeRequest, FieldBreakingTheRecord) {
    struct Case {
        std::string room, keys;
        const char* field;
    };
    // A bar or a byte below 0x20 is refused, while letters above 0x7F pass. In the last row both
    // fields are bad and keyCount is named, the one that comes first in the record.
    const Case cases[] = {
        {"101", "2", nullptr},
        {"Soba \xC8\xFF~", "2", nullptr},
        {"1|", "2", "roomNumber"},
        {std::string("1\x02", 2), "2", "roomNumber"},
        {"1\t", "2", "roomNumber"},
        {"101", "\x03", "keyCount"},
        {"1\n", "2|", "keyCount"},
    };
    for (const Case& c : cases) {
        HostRequest host = RequestBuilder("KRN").room(c.room).keys(c.keys).build();
        const char* field = kc::engine::fieldBreakingTheRecord(*host.request());
        // EXPECT_STREQ takes two null pointers as equal and a null and a text as different, so the
        // rows that expect no field need no branch of their own.
        EXPECT_STREQ(field, c.field) << c.room;
    }
    // The type goes into the record too, so a bar there is reported the same way.
    HostRequest type = RequestBuilder("KR|").build();
    EXPECT_STREQ(kc::engine::fieldBreakingTheRecord(*type.request()), "requestType");
}

}  // namespace
