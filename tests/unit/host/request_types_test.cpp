// The list of request types against what the copy and the record make of
// each type: a type's code, record and answer wait come from its row alone.
#include <gtest/gtest.h>

#include <string>

#include "engine/compose_request.h"
#include "host/request_copy.h"
#include "host/request_types.h"
#include "key_request_builder.h"

namespace {

using kc::host::RecordKind;
using kc::host::RequestType;
using kc::host::RequestTypeRow;
using kc::test::HostRequest;
using kc::test::RequestBuilder;

std::string lower(const char* text) {
    std::string out = text;
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

// Every row, in the host's upper or lower case: the copy carries its code,
// the record begins with the host's letters and is the row's kind (a KR
// record names the letters after "KR" in its KT field, a KD record has none).
TEST(RequestTypes, EveryRowIsCopiedWithItsCodeAndComposedAsItsRecord) {
    for (const RequestTypeRow& row : kc::host::kRequestTypes) {
        for (const std::string& written : {std::string(row.text), lower(row.text)}) {
            HostRequest host = RequestBuilder(written.c_str()).room("101").keys("1").build();
            const RequestType type = RequestType::of(host->requestType);
            ASSERT_TRUE(type.known()) << written;
            EXPECT_EQ(type.id(), row.id) << written;

            kc::host::RequestCopy copy;
            kc::host::copyRequest(*host.request(), type, copy);
            EXPECT_EQ(copy.record()->typeCode, row.code) << written;

            char text[kc::engine::kRecordTextSize];
            const std::string record = kc::engine::composeRequest(*host.request(), type, text);
            EXPECT_EQ(record.rfind(written + "|WSVorn|", 0), 0u) << record;
            const bool keyTypeField = record.find("|KT" + written.substr(2) + "|") != std::string::npos;
            EXPECT_EQ(keyTypeField, row.kind == RecordKind::KeyRequest) << record;
        }
    }
}

// Codes and texts are each the row's own: two rows never share one.
TEST(RequestTypes, CodesAndTextsAreUnique) {
    const std::size_t count = sizeof kc::host::kRequestTypes / sizeof kc::host::kRequestTypes[0];
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            EXPECT_NE(kc::host::kRequestTypes[i].code, kc::host::kRequestTypes[j].code);
            EXPECT_STRCASENE(kc::host::kRequestTypes[i].text, kc::host::kRequestTypes[j].text);
        }
    }
}

// A type the list lacks is none: no code, no record.
TEST(RequestTypes, AnUnlistedTypeIsNone) {
    for (const char* text : {"KRX", "KR", "KDD", "", "XX"}) {
        const RequestType type = RequestType::of(text);
        EXPECT_FALSE(type.known()) << text;
        EXPECT_EQ(type.code(), 0) << text;
        EXPECT_EQ(type.kind(), RecordKind::None) << text;
        HostRequest host = RequestBuilder(text).room("1").build();
        char record[kc::engine::kRecordTextSize];
        EXPECT_STREQ(kc::engine::composeRequest(*host.request(), type, record), "") << text;
    }
    EXPECT_FALSE(RequestType::of(nullptr).known());
}

}  // namespace
