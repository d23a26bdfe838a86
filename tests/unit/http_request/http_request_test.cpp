// Reading the Range header against a file length: merging, capping, the limit on ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http_request/http_request.h"

using namespace zelvora::http_request;

// Satisfiable comes with the ranges to send, their ends inclusive. Unsatisfiable is a well-formed
// header that names no byte of the file, and None is one that is not applied, such as a malformed
// one.
TEST(RangeHeader, Parsing) {
    using K = RangeRequest::Kind;
    std::string seventeen = "bytes=0-0", sixteen;
    // The copy for sixteen is taken before the last append, so it ends at 30-30 while seventeen
    // goes on to 32-32. Only even positions are used: the one-byte gaps keep the ranges from being
    // merged as adjacent, which would bring the count under the limit.
    for (int i = 1; i < 17; ++i) {
        if (i == 16) sixteen = seventeen;
        seventeen += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    }
    std::vector<ByteRange> sixteen_ranges;
    for (uint64_t i = 0; i < 16; ++i) sixteen_ranges.push_back({2 * i, 2 * i});
    // The cap is 1,024,000 bytes for each merged range, not for the sum: after 0-99, the range
    // from 1,000,000 still runs to 2,023,999. In a 1000-byte file, 0-9 and 5-19 overlap and 20-29
    // adjoins them, giving 0-29, and the open 40- ends at 999. A range past the end is dropped if
    // another one fits.
    struct Case {
        std::string value;
        uint64_t length;
        K kind;
        std::vector<ByteRange> ranges;
    } cases[] = {
        {"bytes=0-", 5'000'000, K::Satisfiable, {{0, 1'023'999}}},
        {"bytes=0-499", 1000, K::Satisfiable, {{0, 499}}},
        {"BYTES=0-499", 1000, K::Satisfiable, {{0, 499}}},
        {"bytes= 0-1 , 5-6", 1000, K::Satisfiable, {{0, 1}, {5, 6}}},
        // Overlapping and adjacent ranges become one, in ascending order, then capped.
        {"bytes=500-599,0-9", 1000, K::Satisfiable, {{0, 9}, {500, 599}}},
        {"bytes=0-9,5-19,20-29,40-", 1000, K::Satisfiable, {{0, 29}, {40, 999}}},
        {"bytes=-10,990-", 1000, K::Satisfiable, {{990, 999}}},
        {"bytes=0-,0-,0-,0-", 5'000'000, K::Satisfiable, {{0, 1'023'999}}},
        {"bytes=0-99,1000000-", 5'000'000, K::Satisfiable, {{0, 99}, {1'000'000, 2'023'999}}},
        // More than sixteen ranges apart: the whole file.
        {sixteen, 1000, K::Satisfiable, sixteen_ranges},
        {seventeen, 1000, K::None, {}},
        {"bytes=990-2000", 1000, K::Satisfiable, {{990, 999}}},
        {"bytes=-10", 1000, K::Satisfiable, {{990, 999}}},
        {"bytes=-5000", 1000, K::Satisfiable, {{0, 999}}},
        {"bytes=1000-", 1000, K::Unsatisfiable, {}},
        {"bytes=-0", 1000, K::Unsatisfiable, {}},
        {"bytes=0-", 0, K::Unsatisfiable, {}},
        {"bytes=2000-,0-1", 1000, K::Satisfiable, {{0, 1}}},
        {"bytes=5-1", 1000, K::None, {}},
        {"bytes=", 1000, K::None, {}},
        {"bytes=a-b", 1000, K::None, {}},
        {"bytes=99999999999999999999-", 1000, K::None, {}},
        {"chars=0-1", 1000, K::None, {}},
        {"bytes=1", 1000, K::None, {}},
    };
    for (const auto& c : cases) {
        auto r = parse_range_header(c.value, c.length);
        // Both fields are compared, so a result other than Satisfiable must also carry no ranges.
        EXPECT_EQ(r.kind, c.kind) << c.value;
        EXPECT_EQ(r.ranges, c.ranges) << c.value;
    }
}
