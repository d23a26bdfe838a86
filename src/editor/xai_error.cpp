#include "editor/xai_error.h"

#include <array>
#include <utility>

#include "shared/text.h"

namespace zelvora::editor {
namespace {

using nlohmann::json;

std::string_view reason_phrase(uint16_t status) {
    // RFC 9110, with the other registered codes as libraries commonly spell them.
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

bool contains(std::string_view haystack, std::string_view word) {
    return haystack.find(word) != std::string_view::npos;
}

constexpr std::array<std::string_view, 15> kBillingWords = {
    "billing", "balance", "credit", "credits", "quota", "insufficient", "payment", "funds",
    "spend",   "usage limit", "额度", "余额", "费用", "充值", "账单",
};

}  // namespace

std::optional<std::string> string_at_json_pointers(const json& value,
                                                   std::initializer_list<std::string_view> pointers) {
    for (std::string_view text : pointers) {
        json::json_pointer pointer(std::string{text});
        if (!value.contains(pointer)) continue;
        const json& target = value.at(pointer);
        if (!target.is_string()) continue;
        std::string trimmed = trim(target.get_ref<const std::string&>());
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

std::string xai_bad_request_message(std::string_view detail) {
    return "xAI 请求失败：" + std::string(detail);
}

std::string xai_bad_request_default_message() { return "xAI 请求失败，请检查提示词和参考图"; }

std::string http_status_text(uint16_t status) {
    std::string_view phrase = reason_phrase(status);
    return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

std::string describe_xai_error(uint16_t status, std::string_view body) {
    json parsed = json::parse(body.begin(), body.end(), nullptr, false);
    std::string body_text = trim(sanitize_utf8(body));
    std::optional<std::string> code, message;
    if (!parsed.is_discarded()) {
        code = string_at_json_pointers(parsed, {"/code", "/error/code"});
        message = string_at_json_pointers(parsed, {"/error", "/message", "/error/message"});
    }

    std::string haystack;
    if (code) haystack += *code + " ";
    if (message) haystack += *message + " ";
    haystack += body_text;
    haystack = ascii_lower(haystack);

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
    if (status >= 500 && status <= 599) return "xAI 服务暂时不可用，请稍后重试";
    if (detail) return xai_bad_request_message(*detail);
    return "xAI 请求失败（HTTP " + http_status_text(status) + "）";
}

}  // namespace zelvora::editor
