/*
 * Spot-checks the error text held by a Result and the text helpers for trimming, UTF-8 repair and
 * UTF-8 validation, each against fixed inputs.
 */
#include <gtest/gtest.h>

#include "shared/result.h"

TEST(Result, CarriesErrorText) {
    zelvora::Result<int> r = zelvora::fail("boom");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "boom");
}

#include "shared/text.h"

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"  sk-test  ", "sk-test"},
        {"\t\n x \r", "x"},
        {"\u3000\u00a0x\u2003", "x"},
        {"", ""},
        {"   ", ""},
        {"\xe4\xb8\xad", "\xe4\xb8\xad"},
    };
    for (auto& c : cases) EXPECT_EQ(zelvora::trim(c.in), c.out) << c.in;
}

TEST(Text, SanitizeReplacesBadBytes) {
    EXPECT_EQ(zelvora::sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_TRUE(zelvora::is_valid_utf8("\xe4\xb8\xad"));
    // ED A0 80 has the shape of a three-byte sequence but would encode the surrogate U+D800, which
    // UTF-8 forbids.
    EXPECT_FALSE(zelvora::is_valid_utf8("\xed\xa0\x80"));
}
