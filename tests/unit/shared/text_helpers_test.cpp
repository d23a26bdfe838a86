/*
 * Checks the error text of a Result, then the text helpers: trimming, UTF-8 repair and validation,
 * and prefix and suffix tests that ignore ASCII case. Tables pair each input with its expected
 * result, and a loop runs the helper on each row.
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
    // 0xFF can occur nowhere in UTF-8, so that one byte becomes the three bytes of U+FFFD while a
    // and z stay.
    EXPECT_EQ(zelvora::sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_TRUE(zelvora::is_valid_utf8("\xe4\xb8\xad"));
    EXPECT_FALSE(zelvora::is_valid_utf8("\xed\xa0\x80"));
}

TEST(Text, AffixesCompareOnlyAsciiLettersWithoutCase) {
    struct Case {
        const char* text;
        const char* affix;
        bool starts, ends;
    } cases[] = {
        {"photo.JPG", ".jpg", false, true},
        {"x.jpg", ".JPG", false, true},
        {"HTTPS://host", "https://", true, false},
        {".jpg", ".jpg", true, true},
        {"jpg", ".jpg", false, false},        // shorter than the affix
        {"x.jpgx", ".jpg", false, false},
        {"x.\xC3\x89", ".\xC3\xA9", false, false},  // É is not é: only A to Z fold
        {"x.[", ".{", false, false},          // neighbours of the letters do not fold
        {"any", "", true, true},
    };
    for (const auto& c : cases) {
        // Names the text and affix in a failure of either check below. Both directions run on each
        // row, so photo.JPG must end with .jpg and also not start with it.
        SCOPED_TRACE(std::string(c.text) + " / " + c.affix);
        EXPECT_EQ(zelvora::starts_with_ascii_nocase(c.text, c.affix), c.starts);
        EXPECT_EQ(zelvora::ends_with_ascii_nocase(c.text, c.affix), c.ends);
    }
}
