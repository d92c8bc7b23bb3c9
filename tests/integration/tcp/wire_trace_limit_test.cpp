// WIRE TRACE LIMIT read by one rule: no number gives the default, a number
// below the smallest the smallest, one above the largest the largest.
#include <gtest/gtest.h>

#include "wire_trace.h"

namespace kc::tcp {
namespace {

TEST(WireTraceLimit, OneRuleForEveryValue) {
    struct Case {
        const char* value;
        long long limit;
    };
    const Case cases[] = {
        {nullptr, 10485760},        {"", 10485760},           {"many", 10485760},
        {"12x", 10485760},          {"0", 4096},              {"-1", 4096},
        {"100", 4096},              {"4096", 4096},           {" 65536 ", 65536},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"99999999999999999999", 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WireTrace::limitFrom(c.value), c.limit) << (c.value == nullptr ? "(none)" : c.value);
    }
}

}  // namespace
}  // namespace kc::tcp
