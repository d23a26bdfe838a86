/*
 * Maps a refused answer to one user text by looking at its wording first and its status second.
 * describe_xai_error gathers code, message and raw body into one lower-cased text, searches it for
 * moderation and billing words, and only then falls back to the status.
 */
#include "editor/xai_error.h"

#include <array>
#include <utility>

#include "http/status.h"
#include "shared/json_parse.h"
#include "shared/text.h"

namespace zelvora::editor {
namespace {

using nlohmann::json;

bool contains(std::string_view haystack, std::string_view word) {
    return haystack.find(word) != std::string_view::npos;
}

// Matched as substrings of lower-cased text, so an English entry must itself be in lower case to
// match.
constexpr std::array<std::string_view, 15> kBillingWords = {
    "billing", "balance", "credit", "credits", "quota", "insufficient", "payment", "funds",
    "spend",   "usage limit", "额度", "余额", "费用", "充值", "账单",
};

std::string xai_bad_request_message(std::string_view detail) {
    return "xAI 请求失败：" + std::string(detail);
}

std::string xai_bad_request_default_message() { return "xAI 请求失败，请检查提示词和参考图"; }

}  // namespace

std::optional<std::string> string_at_json_pointers(const json& value,
                                                   std::initializer_list<std::string_view> pointers) {
    for (std::string_view text : pointers) {
        json::json_pointer pointer(std::string{text});
        // at() throws for a path that does not exist, so presence is tested first.
        if (!value.contains(pointer)) continue;
        const json& target = value.at(pointer);
        if (!target.is_string()) continue;
        std::string trimmed = trim(target.get_ref<const std::string&>());
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

std::string describe_xai_error(uint16_t status, std::string_view body) {
    // A body that is not JSON is no error here: code and message stay empty, and the plain text is
    // still searched.
    auto parsed = parse_json(body);
    std::string body_text = trim(decode_utf8_lossy(body));
    std::optional<std::string> code, message;
    if (parsed) {
        code = string_at_json_pointers(*parsed, {"/code", "/error/code"});
        // "/error" may be a string or an object. An object is skipped, and "/message" or
        // "/error/message" can then supply the text.
        message = string_at_json_pointers(*parsed, {"/error", "/message", "/error/message"});
    }

    std::string haystack;
    if (code) haystack += *code + " ";
    if (message) haystack += *message + " ";
    haystack += body_text;
    haystack = ascii_lower(haystack);

    // Wording outranks status: a 429 whose body mentions "quota" gets the billing text, not the
    // rate-limit one, and moderation wins over billing when both appear.
    if (contains(haystack, "content moderation") || contains(haystack, "moderation"))
        return "内容审核未通过，请调整提示词或参考图后重试";
    for (std::string_view word : kBillingWords) {
        if (contains(haystack, word)) return "xAI 账户额度不足，请充值或调整账单后重试";
    }

    std::optional<std::string> detail = message ? message : code;
    switch (status) {
        case 400: return detail ? xai_bad_request_message(*detail) : xai_bad_request_default_message();
        case 401:
        case 403: return "xAI Key 无效或已失效";
        case 408: return "xAI 请求超时，请稍后重试";
        case 429: return "请求过于频繁，请稍后重试";
        default: break;
    }
    // A 503 gets this text even when the service sent a detail; a 404 or 422 shows the detail when
    // there is one.
    if (status >= 500 && status <= 599) return "xAI 服务暂时不可用，请稍后重试";
    if (detail) return xai_bad_request_message(*detail);
    return "xAI 请求失败（HTTP " + http::status_text(status) + "）";
}

}  // namespace zelvora::editor
