// The module's copy of the host's key request and the option list it owns.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/request_copy.h"
#include "key_request_builder.h"
#include "nothrow_failure.h"

namespace {

using kc::host::RequestCopy;
using kc::host::RequestType;
using kc::host::setAnswerValue;

// The copy of a request whose type is parsed as the fetch parses it.
void copyRequest(const KeyRequest& source, RequestCopy& target) {
    kc::host::copyRequest(source, RequestType::of(source.requestType), target);
}
long long typeCodeOf(const char* requestType) { return RequestType::of(requestType).code(); }
using kc::test::HostRequest;
using kc::test::optionNumbers;
using kc::test::RequestBuilder;
using kc::test::selectedBytes;
using kc::test::wellLinked;

using Strings = std::vector<std::string>;

// Counts the copy's memory and can refuse an allocation from the index
// failFrom on, for the life of the object. Every copy that holds options
// must end before it.
class CountedMemory {
public:
    explicit CountedMemory(long failFrom = -1)
        : failing_(failFrom >= 0 ? std::make_unique<kc::test::NothrowFailure>(
                                       static_cast<int>(failFrom))
                                 : nullptr) {}

    long live() const { return count_.live(); }
    long allocations() const { return count_.allocations(); }
    // "a" for each allocation and "f" for each release, in order.
    std::string events() const { return count_.events(); }

private:
    kc::test::NothrowCount count_;
    std::unique_ptr<kc::test::NothrowFailure> failing_;
};

template <typename Field>
bool sameBytes(const Field& a, const Field& b) {
    return std::memcmp(&a, &b, sizeof(Field)) == 0;
}

template <std::size_t N>
bool allZero(const unsigned char (&bytes)[N]) {
    for (unsigned char b : bytes) {
        if (b != 0) return false;
    }
    return true;
}

TEST(RequestCopy, StartsEmpty) {
    RequestCopy copy;
    const auto* bytes = reinterpret_cast<const unsigned char*>(copy.record());
    for (std::size_t i = 0; i < sizeof(KeyRequest); ++i) ASSERT_EQ(bytes[i], 0) << i;
    copy.freeOptions();  // harmless on an empty list
    EXPECT_EQ(copy.record()->options, nullptr);
}

TEST(RequestCopy, CopiesEveryFieldOverItsFullWidthButNotThePadding) {
    KeyTime arrival{1, 2, 3, 19, 11, 124, 4, 353, 0};
    KeyTime departure{5, 0, 11, 21, 11, 124, 6, 355, 1};
    HostRequest host = RequestBuilder("KRN")
                           .room("101")
                           .keys("2")
                           .answerValue("old value")
                           .typeCode(-5)
                           .arrivalTime(arrival)
                           .departureTime(departure)
                           .reserved(0x31)
                           .padding(0xEE)
                           .build();
    KeyRequest& source = *host.request();
    // Bytes after a terminator belong to the field too.
    source.roomNumber[100] = 'x';
    source.requestType[128] = 'y';
    source.answerValue[128] = 'z';
    source.keyCount[2] = '7';
    const std::vector<unsigned char> before = host.snapshot();

    RequestCopy target;
    copyRequest(source, target);
    const KeyRequest& copy = *target.record();

    EXPECT_EQ(host.snapshot(), before) << "the copy wrote into the host's request";
    EXPECT_TRUE(sameBytes(copy.reserved0, source.reserved0));
    EXPECT_TRUE(sameBytes(copy.reserved1, source.reserved1));
    EXPECT_TRUE(sameBytes(copy.requestType, source.requestType));
    EXPECT_TRUE(sameBytes(copy.reserved2, source.reserved2));
    EXPECT_TRUE(sameBytes(copy.reserved3, source.reserved3));
    EXPECT_TRUE(sameBytes(copy.arrival, source.arrival));
    EXPECT_TRUE(sameBytes(copy.departure, source.departure));
    EXPECT_TRUE(sameBytes(copy.keyCount, source.keyCount));
    EXPECT_TRUE(sameBytes(copy.roomNumber, source.roomNumber));
    EXPECT_TRUE(sameBytes(copy.reserved4, source.reserved4));
    EXPECT_TRUE(sameBytes(copy.answerValue, source.answerValue));
    EXPECT_TRUE(sameBytes(copy.reserved5, source.reserved5));
    EXPECT_TRUE(sameBytes(copy.reserved6, source.reserved6));
    EXPECT_TRUE(sameBytes(copy.reserved7, source.reserved7));
    EXPECT_EQ(copy.typeCode, 61);
    EXPECT_EQ(copy.options, nullptr);
    EXPECT_TRUE(allZero(copy.padding0));
    EXPECT_TRUE(allZero(copy.padding1));
    EXPECT_TRUE(allZero(copy.padding2));
}

TEST(RequestCopy, ListIsReversedWithoutNullNodes) {
    HostRequest host = RequestBuilder("KRN")
                           .reserved(0x52)
                           .padding(0xEE)
                           .nullOption()
                           .option(1, true)
                           .rawOption("2", 7)
                           .nullOption()
                           .option(3, false)
                           .nullOption()
                           .build();
    // Bytes after the number's terminator are copied as well.
    host.optionAt(1)->number[120] = 'q';
    const std::vector<unsigned char> before = host.snapshot();

    RequestCopy target;
    copyRequest(*host.request(), target);
    const KeyOptionNode* first = target.record()->options;

    EXPECT_EQ(optionNumbers(first), (Strings{"3", "2", "1"}));
    EXPECT_EQ(selectedBytes(first), (std::vector<int>{0, 7, 1}));
    EXPECT_TRUE(wellLinked(first));
    EXPECT_EQ(host.snapshot(), before) << "the copy wrote into the host's list";

    // Each copied option is the module's own, with the host's bytes but not
    // its padding.
    const KeyOption* hostOptions[] = {host.optionAt(4), host.optionAt(2), host.optionAt(1)};
    std::size_t i = 0;
    for (const KeyOptionNode* node = first; node != nullptr; node = node->next, ++i) {
        ASSERT_LT(i, 3u);
        const KeyOption& mine = *node->option;
        const KeyOption& theirs = *hostOptions[i];
        EXPECT_NE(&mine, &theirs);
        for (const KeyOptionNode* hostNode : host.nodes()) EXPECT_NE(node, hostNode);
        EXPECT_TRUE(sameBytes(mine.reserved0, theirs.reserved0)) << i;
        EXPECT_TRUE(sameBytes(mine.number, theirs.number)) << i;
        EXPECT_EQ(mine.selected, theirs.selected) << i;
        EXPECT_TRUE(allZero(mine.padding)) << i;
    }
}

TEST(RequestCopy, HostWithoutOptionsGivesCopyWithoutOptions) {
    RequestCopy target;
    HostRequest withOptions = RequestBuilder("KRN").options({{1, true}, {2, true}}).build();
    copyRequest(*withOptions.request(), target);
    ASSERT_NE(target.record()->options, nullptr);

    HostRequest without = RequestBuilder("KD").room("5").build();
    copyRequest(*without.request(), target);
    EXPECT_EQ(target.record()->options, nullptr);

    HostRequest onlyNull = RequestBuilder("KRO").nullOption().nullOption().build();
    copyRequest(*onlyNull.request(), target);
    EXPECT_EQ(target.record()->options, nullptr);
}

TEST(RequestCopy, NextCopyFreesTheEarlierListFirst) {
    CountedMemory memory;
    {
        RequestCopy target;
        HostRequest first =
            RequestBuilder("KRN").options({{1, true}, {2, false}, {3, true}}).build();
        HostRequest second = RequestBuilder("KRD").options({{7, true}, {8, true}}).build();

        copyRequest(*first.request(), target);
        EXPECT_EQ(memory.live(), 6);
        copyRequest(*second.request(), target);
        EXPECT_EQ(memory.live(), 4);
        EXPECT_EQ(memory.events(),
                  "aaaaaa"
                  "ffffff"
                  "aaaa");
        EXPECT_EQ(optionNumbers(target.record()->options), (Strings{"8", "7"}));
        EXPECT_EQ(target.record()->typeCode, 62);

        for (int round = 0; round < 3; ++round) copyRequest(*first.request(), target);
        EXPECT_EQ(memory.live(), 6);
        EXPECT_EQ(optionNumbers(target.record()->options), (Strings{"3", "2", "1"}));

        target.freeOptions();
        EXPECT_EQ(memory.live(), 0);
        EXPECT_EQ(target.record()->options, nullptr);

        copyRequest(*second.request(), target);
        EXPECT_EQ(memory.live(), 4);
    }
    EXPECT_EQ(memory.live(), 0) << "the copy's destructor leaves its list behind";
}

// Out of memory the copy keeps the options made so far: allocations go
// option, node, option, node, ... in host order.
TEST(RequestCopy, OutOfMemoryStopsCopyingOptionsWithoutLeaking) {
    const Strings expected[] = {{}, {}, {"1"}, {"1"}, {"2", "1"}, {"2", "1"}, {"3", "2", "1"}};
    for (long failFrom = 0; failFrom <= 6; ++failFrom) {
        SCOPED_TRACE("first refused allocation: " + std::to_string(failFrom));
        CountedMemory memory(failFrom);
        {
            HostRequest host =
                RequestBuilder("KRO").room("12").options({{1, true}, {2, true}, {3, true}}).build();
            RequestCopy target;
            copyRequest(*host.request(), target);
            const KeyRequest& copy = *target.record();
            EXPECT_EQ(optionNumbers(copy.options), expected[failFrom]);
            EXPECT_TRUE(wellLinked(copy.options));
            EXPECT_EQ(memory.live(), static_cast<long>(2 * expected[failFrom].size()));
            EXPECT_EQ(copy.typeCode, 63);
            EXPECT_STREQ(copy.roomNumber, "12");
        }
        EXPECT_EQ(memory.live(), 0);
    }
}

struct TypeCase {
    const char* type;
    long long code;  // 0: no code, the source's typeCode stays
};

const TypeCase kTypes[] = {
    {"KRN", 61}, {"krn", 61}, {"kRn", 61}, {"KRD", 62}, {"krd", 62}, {"KrD", 62}, {"KRO", 63},
    {"kro", 63}, {"kRO", 63}, {"KD", 69},  {"kd", 69},  {"Kd", 69},  {"KR", 0},   {"K", 0},
    {"", 0},     {"KRNX", 0}, {"KDD", 0},  {"KRX", 0},  {"XX", 0},   {" KRN", 0}, {"KRN ", 0},
};

void PrintTo(const TypeCase& c, std::ostream* out) { *out << '"' << c.type << '"'; }

// Test names from the type text: letters kept, other bytes as "_".
std::string typeCaseName(const ::testing::TestParamInfo<TypeCase>& info) {
    std::string name;
    for (const char* p = info.param.type; *p != '\0'; ++p) {
        bool letter = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z');
        name += letter ? *p : '_';
    }
    return name.empty() ? "Empty" : name;
}

class TypeCodes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeCodes, ByTypeInAnyLetterCase) {
    const TypeCase& c = GetParam();
    EXPECT_EQ(typeCodeOf(c.type), c.code);

    HostRequest host = RequestBuilder(c.type).typeCode(1234).build();
    RequestCopy target;
    copyRequest(*host.request(), target);
    EXPECT_EQ(target.record()->typeCode, c.code != 0 ? c.code : 1234);
    EXPECT_EQ(host->typeCode, 1234) << "the host's typeCode is not written";
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TypeCodes, ::testing::ValuesIn(kTypes), typeCaseName);

TEST(RequestCopy, TypeCodeOfNullIsNone) { EXPECT_EQ(typeCodeOf(nullptr), 0); }

// A type field without a terminator is no known type, and is read no
// further than needed.
TEST(RequestCopy, UnterminatedTypeHasNoCode) {
    HostRequest host = RequestBuilder("KRN").typeCode(9).build();
    std::memset(host->requestType, 'K', sizeof(host->requestType));
    RequestCopy target;
    copyRequest(*host.request(), target);
    EXPECT_EQ(target.record()->typeCode, 9);
}

struct AnswerCase {
    const char* name;
    std::string value;
    std::string expected;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class AnswerValue : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerValue, StaysWithinItsField) {
    HostRequest host = RequestBuilder("KRN").answerValue("host value").reserved(0x77).build();
    RequestCopy target;
    copyRequest(*host.request(), target);
    KeyRequest& copy = *target.record();
    std::memset(copy.answerValue, 'w', sizeof(copy.answerValue));
    const std::vector<unsigned char> after(
        reinterpret_cast<const unsigned char*>(copy.reserved5),
        reinterpret_cast<const unsigned char*>(copy.reserved5) + sizeof(copy.reserved5));

    setAnswerValue(copy, GetParam().value.c_str());
    EXPECT_EQ(std::string(copy.answerValue), GetParam().expected);
    EXPECT_EQ(std::memcmp(copy.reserved5, after.data(), after.size()), 0)
        << "the value ran past answerValue";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, AnswerValue,
    ::testing::Values(AnswerCase{"FourDigits", "1234", "1234"}, AnswerCase{"Empty", "", ""},
                      AnswerCase{"Exactly128", std::string(128, 'a'), std::string(128, 'a')},
                      AnswerCase{"Length129", std::string(128, 'b') + "c", std::string(128, 'b')},
                      AnswerCase{"Length200", std::string(128, 'd') + std::string(72, 'e'),
                                 std::string(128, 'd')},
                      AnswerCase{"Length255", std::string(255, 'f'), std::string(128, 'f')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestCopy, NullAnswerValueIsEmpty) {
    RequestCopy target;
    std::strcpy(target.record()->answerValue, "before");
    setAnswerValue(*target.record(), nullptr);
    EXPECT_STREQ(target.record()->answerValue, "");
}

}  // namespace

namespace {

// A list whose last node points back to its first: the copy walks
// kMostOptionNodes nodes and ends, instead of allocating until memory runs out.
TEST(RequestCopy, OptionListThatRunsInACircleIsCopiedUpToTheBound) {
    HostRequest host = RequestBuilder("KRN").options({{1, true}, {2, false}}).nullOption().build();
    host.nodes().back()->next = host.nodes().front();
    RequestCopy target;
    copyRequest(*host.request(), target);
    host.nodes().back()->next = nullptr;
    std::size_t copied = 0;
    for (const KeyOptionNode* node = target.record()->options; node != nullptr; node = node->next) {
        ++copied;
    }
    // 1000 nodes walked, two in every three of them with an option.
    EXPECT_EQ(copied, 667u);
    EXPECT_TRUE(wellLinked(target.record()->options));
}

TEST(RequestCopy, OptionListTooLongOnlyPastTheBound) {
    using kc::host::kMostOptionNodes;
    using kc::host::optionListTooLong;
    EXPECT_FALSE(optionListTooLong(nullptr));
    RequestBuilder atBound("KRN");
    for (int i = 0; i < kMostOptionNodes; ++i) atBound.nullOption();
    HostRequest full = atBound.build();
    EXPECT_FALSE(optionListTooLong(full->options));
    HostRequest over = atBound.option(1, true).build();
    EXPECT_TRUE(optionListTooLong(over->options));
    HostRequest circle = RequestBuilder("KRN").options({{1, true}}).build();
    circle.nodes().back()->next = circle.nodes().front();
    EXPECT_TRUE(optionListTooLong(circle->options));
    circle.nodes().back()->next = nullptr;
}

}  // namespace
