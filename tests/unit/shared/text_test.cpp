// Text helpers: trimming, letter case in affixes, and making bytes text: the service-body rule
// (one U+FFFD per maximal subpart) beside the path rule (one U+FFFD per byte that begins no valid
// sequence).
#include <gtest/gtest.h>

#include <string>

#include "shared/text.h"

namespace {

// "?" stands for U+FFFD in the expectations.
std::string with_replacements(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '?') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

TEST(Utf8Text, ServiceBodiesGiveOneReplacementPerMaximalSubpart) {
    struct Case {
        const char* bytes;
        const char* body;  // decode_utf8_lossy
        const char* path;  // sanitize_utf8
    } cases[] = {
        // Cut short at the end, or by a byte that cannot continue it: one for the whole start.
        {"abc\xE4\xB8", "abc?", "abc??"},
        {"\xE4\xB8" "A", "?A", "??A"},
        {"\xF0\x9F\x98", "?", "???"},
        {"\xF0\x9F" "\xE4\xB8\xAD", "?\xE4\xB8\xAD", "??\xE4\xB8\xAD"},
        {"\xC3", "?", "?"},
        // The second byte's narrower ranges: what lies outside them is no start at all.
        {"\xE0\x80\x80", "???", "???"},
        {"\xE0\xA0", "?", "??"},
        {"\xED\xA0\x80", "???", "???"},
        {"\xED\x9F", "?", "??"},
        {"\xF0\x80\x80\x80", "????", "????"},
        {"\xF4\x90\x80\x80", "????", "????"},
        {"\xF4\x8F\xBF", "?", "???"},
        // Bytes that never begin a sequence, and lone continuation bytes: one each.
        {"\xC0\xAF", "??", "??"},
        {"\xFF\xFE", "??", "??"},
        {"\x80\xBF", "??", "??"},
        // The example of the Unicode standard (chapter 3, U+FFFD substitution).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a???b?c??d", "a??????b?c??d"},
        // Well-formed text stays as it is.
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80 ok", "\xE4\xB8\xAD\xF0\x9F\x98\x80 ok", "\xE4\xB8\xAD\xF0\x9F\x98\x80 ok"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zelvora::decode_utf8_lossy(c.bytes), with_replacements(c.body)) << c.body;
        EXPECT_EQ(zelvora::sanitize_utf8(c.bytes), with_replacements(c.path)) << c.path;
        EXPECT_TRUE(zelvora::is_valid_utf8(zelvora::decode_utf8_lossy(c.bytes)));
    }
}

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
        SCOPED_TRACE(std::string(c.text) + " / " + c.affix);
        EXPECT_EQ(zelvora::starts_with_ascii_nocase(c.text, c.affix), c.starts);
        EXPECT_EQ(zelvora::ends_with_ascii_nocase(c.text, c.affix), c.ends);
    }
}
