/*
 * Checks the encoder and two decoders with tables of text and bytes. The lenient decoder skips
 * whitespace and ignores everything from the first "=" on; the strict one allows whitespace only
 * around the text and nothing after the padding. Both report bad input with the same message.
 */
#include <gtest/gtest.h>

#include <optional>

#include "shared/base64.h"

using zelvora::base64_decode;
using zelvora::base64_decode_strict;
using zelvora::base64_encode;

TEST(Base64, Encode) {
    struct Case {
        // A std::string can hold a zero byte; the last row passes its length of 5 for that reason.
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},       {"A", "QQ=="},         {"AB", "QUI="},
        {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="}, {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text);
    const uint8_t raw[] = {0xfb, 0xff};
    // The bits split into 111110, 111111 and 111100, which are 62, 63 and 60, hence "+/8" and one
    // "=" to fill the group.
    EXPECT_EQ(base64_encode(std::span<const uint8_t>(raw)), "+/8=");
}

TEST(Base64, LenientDecode) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"QUJD", "ABC"},       {"QU JD\n", "ABC"},      {"\tQ\rU\fJ D", "ABC"},
        {"QUI", "AB"},         {"QUI=", "AB"},          {"QQ==trailing !!", "A"},
        {"QQ=", "A"},          {"Q", ""},               {"", ""},
        {"=QUJD", ""},         {"QUJDRA", "ABCD"},      {"+/8", "\xfb\xff"},
        {"QUJD=-", "ABC"},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.text);
        ASSERT_TRUE(decoded) << '"' << c.text << '"';
        EXPECT_EQ(*decoded, c.bytes) << '"' << c.text << '"';
    }
}

TEST(Base64, RejectsBytesOutsideTheAlphabet) {
    // A vertical tab is not among the whitespace skipped, and "-" fails here because no "=" comes
    // before it.
    for (const char* text : {"QUJD-", "QU_D", "QU%D", "QU\vJD", "QUJD\xc3\xa9", "Q.=="}) {
        auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), "Invalid base64 data");
    }
}

TEST(Base64, RoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Lengths 0, 37, 74 and so on leave remainders 0, 1 and 2 by three, so each form of padding
    // occurs.
    for (size_t n = 0; n <= all.size(); n += 37) {
        std::string part = all.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(part)).value(), part) << n;
    }
}

TEST(Base64, StrictDecode) {
    struct Case {
        const char* text;
        // Padding may be absent but not wrong: "QQ" gives "A", "QQ===" is refused.
        std::optional<std::string> bytes;  // nothing: refused
    } cases[] = {
        {"QUJD", "ABC"},     {" QUI=\r\n", "AB"}, {"QQ==", "A"},    {"QQ", "A"},
        {"", ""},            {"+/8=", "\xfb\xff"}, {"QU JD", {}},   {"QUJD\n\tQQ==", {}},
        {"QQ===", {}},       {"Q", {}},             {"QUJDR", {}},   {"QU_D", {}},
        {"QQ==QQ==", {}},    {"QUJD\f", {}},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode_strict(c.text);
        if (!c.bytes) {
            ASSERT_FALSE(decoded) << '"' << c.text << '"';
            EXPECT_EQ(decoded.error(), "Invalid base64 data");
        } else {
            ASSERT_TRUE(decoded) << '"' << c.text << '"';
            EXPECT_EQ(*decoded, *c.bytes) << '"' << c.text << '"';
        }
    }
}
