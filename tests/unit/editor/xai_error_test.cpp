/*
 * A table of HTTP statuses and raw bodies is run through describe_xai_error and compared with the
 * text shown to the user. Moderation and billing words in the body win over the status, even at
 * 200 or 500. Otherwise the status can pick a fixed text, and the remaining statuses show a detail
 * found in the JSON body or a general text. The other tests pin the reason phrases and the lookup
 * of text by JSON pointer.
 */
#include <gtest/gtest.h>

#include "editor/xai_error.h"
#include "http/status.h"

using namespace zelvora::editor;
using nlohmann::json;

TEST(XaiError, StatusAndWordsPickTheText) {
    const std::string moderation = "内容审核未通过，请调整提示词或参考图后重试";
    const std::string billing = "xAI 账户额度不足，请充值或调整账单后重试";
    const std::string key = "xAI Key 无效或已失效";
    const std::string busy = "xAI 服务暂时不可用，请稍后重试";
    // The body is the raw response text, because the rows also need HTML, empty text and bytes
    // that are not valid UTF-8. In the 400 rows a blank "error" falls through to "message", and a
    // "code" that is a number is passed over, which leaves the general text. At 429 the words
    // decide: "quota" gives the billing text, an empty body the one about too many requests.
    struct Case {
        uint16_t status;
        std::string body;
        std::string text;
    } cases[] = {
        {400, R"({"error":{"message":"Image too large"}})", "xAI 请求失败：Image too large"},
        {400, R"({"error":"   ","message":"  Prompt empty  "})", "xAI 请求失败：Prompt empty"},
        {400, R"({"error":"top","message":"second","error2":1})", "xAI 请求失败：top"},
        {400, R"({"code":"bad_image"})", "xAI 请求失败：bad_image"},
        {400, R"({"code":7})", "xAI 请求失败，请检查提示词和参考图"},
        {400, "", "xAI 请求失败，请检查提示词和参考图"},
        {404, "", "xAI 请求失败（HTTP 404 Not Found）"},
        {409, "<html>oops</html>", "xAI 请求失败（HTTP 409 Conflict）"},
        {413, "", "xAI 请求失败（HTTP 413 Content Too Large）"},
        {418, "", "xAI 请求失败（HTTP 418 I'm a teapot）"},
        {600, "", "xAI 请求失败（HTTP 600 <unknown status code>）"},
        {302, R"({"message":"moved"})", "xAI 请求失败：moved"},
        {429, R"({"error":{"message":"You exceeded your quota"}})", billing},
        {429, "", "请求过于频繁，请稍后重试"},
        {401, "Blocked by Content MODERATION", moderation},
        {200, R"({"error":"moderation"})", moderation},
        {401, "", key},
        {403, R"({"error":{"message":"The key was revoked"}})", key},
        {408, "", "xAI 请求超时，请稍后重试"},
        {500, "", busy},
        {503, "", busy},
        {599, R"({"message":"down"})", busy},
        {500, R"({"error":"insufficient funds"})", billing},
        {400, "account suspended", billing},           // "spend" inside "suspended"
        {400, R"({"credits_remaining":0})", billing},  // member names are part of the body text
        {400, "余额不足", billing},
        {400, "ＭＯＤＥＲＡＴＩＯＮ", "xAI 请求失败，请检查提示词和参考图"},  // full-width letters stay
        {500, std::string("\xff\xfe moderation", 13), moderation},       // bytes that are not UTF-8
        // A body nested beyond the JSON depth limit has no JSON: its message is not the detail.
        {400, R"({"error":{"message":"Image too large"},"deep":)" + std::string(300, '[') + std::string(300, ']') + "}",
         "xAI 请求失败，请检查提示词和参考图"},
    };
    // Many rows share one expected text, so the status and body are printed to tell which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(describe_xai_error(c.status, c.body), c.text) << c.status << " " << c.body;
}

// The status text of the refusal above and of a failed image download (RFC 9110's phrases).
TEST(XaiError, StatusTextsUseTheCurrentReasonPhrases) {
    EXPECT_EQ(zelvora::http::status_text(413), "413 Content Too Large");
    EXPECT_EQ(zelvora::http::status_text(404), "404 Not Found");
}

// Pointers are tried in the order given, and the first one that leads to a non-blank string wins,
// with its blanks trimmed.
TEST(XaiError, PointersSkipMissingWrongTypedAndBlankTargets) {
    json value = json::parse(R"({"a":5,"b":"  ","c":{"d":" hit "},"list":["first"]})");
    // /a is a number and /b is blank, so both are passed over and /c/d gives "hit" from " hit ".
    EXPECT_EQ(string_at_json_pointers(value, {"/a", "/b", "/c/d"}), "hit");
    EXPECT_EQ(string_at_json_pointers(value, {"/list/0", "/c/d"}), "first");
    EXPECT_EQ(string_at_json_pointers(value, {"/missing", "/a", "/b"}), std::nullopt);
    // A plain string and an empty array have nothing at these pointers; the result has to be
    // nullopt, not an exception from the JSON library.
    EXPECT_EQ(string_at_json_pointers(json("text"), {"/a"}), std::nullopt);
    EXPECT_EQ(string_at_json_pointers(json::array(), {"/0", "/a"}), std::nullopt);
}
