/*
 * Turns a prompt and reference images into one blocking POST to the image service and keeps what
 * comes back. request_xai_image_edit drives the order: input checks, the stored key, the option
 * checks, the exchange, the parse, the saving of the images and last the archive record, so
 * refused input causes no network traffic. The helpers each check or normalise one value and share
 * no mutable state. The image downloads also go through perform_with_limits, so a change to its
 * limits affects both.
 */
#include "editor/xai_edit.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "build_settings.h"
#include "editor/edit_archive.h"
#include "editor/generated_content.h"
#include "editor/result_images.h"
#include "editor/xai_error.h"
#include "http/https_client.h"
#include "shared/clock.h"
#include "shared/json_parse.h"
#include "shared/result.h"
#include "shared/text.h"
#include "storage/db.h"
#include "storage/xai_key.h"

namespace zelvora::editor {
namespace {

using nlohmann::json;

// Compared as exact text, so "16:9" passes while "16 : 9" is refused; callers trim first and take
// out "auto", which is not in the list.
constexpr std::array<std::string_view, 11> kAspectRatios = {"1:1", "4:3",  "3:4",  "3:2",  "2:3", "2:1",
                                                            "1:2", "16:9", "9:16", "20:9", "9:20"};

json reference_json(const XaiImageReference& reference) {
    return json{{"type", "image_url"}, {"url", reference.url}};
}

}  // namespace

XaiEndpoint xai_endpoint() {
    XaiEndpoint endpoint{ZELVORA_XAI_ENDPOINT, {}};
#ifdef ZELVORA_TEST_BUILD
    // Test builds can talk to a loopback stand-in of the service with a test authority.
    if (const char* v = std::getenv("ZELVORA_TEST_XAI_ENDPOINT"); v && *v) endpoint.base = v;
    // A variable set to empty text counts as unset, here and for the address above.
    if (const char* v = std::getenv("ZELVORA_TEST_XAI_CA"); v && *v) endpoint.extra_ca_file = v;
#endif
    return endpoint;
}

// Overwrites whatever limits, authority file and HTTPS setting the caller put into the request. An
// HTTP error status still comes back as an answer, so callers check the status themselves.
Result<http::Response> perform_with_limits(http::Request request, const std::string& extra_ca_file,
                                           std::string_view send_prefix, std::string_view read_prefix) {
    request.connect_timeout_seconds = kXaiConnectTimeoutSeconds;
    request.timeout_seconds = kXaiTotalTimeoutSeconds;
    request.max_body_bytes = kXaiMaxAnswerBytes;
    request.ca_file = extra_ca_file;
    request.https_only = true;
    auto answer = http::perform(request);
    if (!answer) {
        // The stage tells a broken answer from a request that got none: a failure at Read takes
        // read_prefix, and every other stage takes send_prefix.
        bool reading = answer.error().stage == http::FailureStage::Read;
        return fail(std::string(reading ? read_prefix : send_prefix) + answer.error().text);
    }
    return std::move(*answer);
}

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The comparison is case-sensitive: "Auto" is kept, and validate_aspect_ratio then refuses it.
std::optional<std::string> drop_auto_aspect_ratio(std::optional<std::string> text) {
    if (text && *text == "auto") return std::nullopt;
    return text;
}

Status validate_aspect_ratio(std::string_view ratio) {
    if (std::find(kAspectRatios.begin(), kAspectRatios.end(), ratio) == kAspectRatios.end())
        return fail("不支持的图片比例");
    return {};
}

Status validate_resolution(std::string_view resolution) {
    if (resolution != "1k" && resolution != "2k") return fail("不支持的图片分辨率");
    return {};
}

Result<std::string> require_reference_image(const std::optional<std::string>& path) {
    if (!path) return fail("参考图不能为空");
    return *path;
}

// URIs past the limit are dropped without an error: five URIs with a limit of 3 give the first
// three, in order.
std::vector<XaiImageReference> build_reference_image_parts(const std::vector<std::string>& uris, size_t limit) {
    std::vector<XaiImageReference> parts;
    for (size_t i = 0; i < uris.size() && i < limit; ++i) parts.push_back({uris[i]});
    return parts;
}

uint8_t xai_image_count(std::optional<uint8_t> requested) {
    uint8_t n = requested.value_or(1);
    // The explicit template argument is needed: n is uint8_t and the bounds are int literals, so
    // deduction would fail. A request for 9 gives 4.
    return std::clamp<uint8_t>(n, 1, 4);
}

std::string build_xai_edit_body(const XaiEditRequest& request) {
    // nlohmann::json keeps object keys in ascending byte order.
    json body = json::object();
    if (request.aspect_ratio) body["aspect_ratio"] = *request.aspect_ratio;
    if (request.images.size() == 1) {
        body["image"] = reference_json(request.images.front());
    } else {
        // An empty reference list also takes this branch and gives "images": [];
        // request_xai_image_edit rules that out beforehand.
        json images = json::array();
        for (const XaiImageReference& reference : request.images) images.push_back(reference_json(reference));
        body["images"] = std::move(images);
    }
    body["model"] = "grok-imagine-image-quality";
    body["n"] = request.n;
    body["prompt"] = request.prompt;
    if (request.resolution) body["resolution"] = *request.resolution;
    // Invalid UTF-8, for example in the prompt, becomes U+FFFD; with the default handler dump
    // would throw. Other non-ASCII text is written unescaped.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<XaiEditResult> request_xai_image_edit(shell::App& app, const std::vector<std::string>& source_paths,
                                             const std::vector<std::string>& source_data_uris,
                                             const std::string& prompt,
                                             const std::optional<std::string>& aspect_ratio,
                                             const std::optional<std::string>& resolution,
                                             std::optional<uint8_t> image_count,
                                             const XaiEndpoint& endpoint) {
    std::string trimmed_prompt = trim(prompt);
    if (trimmed_prompt.empty()) return fail("提示词不能为空");
    if (source_paths.empty() || source_data_uris.empty()) return fail("参考图不能为空");
    // The two lists are parallel, one URI for each path. All URIs up to the limit are sent, but
    // only the first path is used, for naming and for the archive.
    if (source_paths.size() != source_data_uris.size()) return fail("参考图数据不完整");

    // The inner block destroys the database handle before the exchange starts, so it is not held
    // for the up to 600 seconds a request may take.
    std::string key;
    {
        auto db = TRY(storage::open_database(app));
        // Trimming keeps a stray line break out of the Authorization header and makes a blank key
        // count as unset.
        key = trim(TRY(storage::load_xai_key(app, db)));
    }
    if (key.empty()) return fail("xAI Key 未设置");

    auto source_path = TRY(require_reference_image(source_paths.front()));
    std::string label = source_label(source_path);

    XaiEditRequest request;
    request.prompt = trimmed_prompt;
    request.images = build_reference_image_parts(source_data_uris, 3);
    request.n = xai_image_count(image_count);
    // Trimming comes before the "auto" test, so " auto " also ends up absent. An absent ratio
    // skips validation and is left out of the body.
    request.aspect_ratio = drop_auto_aspect_ratio(trimmed_non_empty(aspect_ratio));
    if (request.aspect_ratio) TRY(validate_aspect_ratio(*request.aspect_ratio));
    request.resolution = trimmed_non_empty(resolution);
    if (request.resolution) TRY(validate_resolution(*request.resolution));

    http::Request exchange;
    exchange.method = "POST";
    exchange.url = endpoint.base + "/v1/images/edits";
    exchange.headers = {"Authorization: Bearer " + key, "Content-Type: application/json"};
    exchange.body = build_xai_edit_body(request);
    auto answer = TRY(perform_with_limits(std::move(exchange), endpoint.extra_ca_file, "xAI request failed: ",
                                          "Failed to read xAI response: "));
    if (answer.status < 200 || answer.status > 299)
        return fail(describe_xai_error(static_cast<uint16_t>(answer.status), answer.body));

    // Limited in depth while it is read: the copies and the archive's pretty form below recurse
    // once per level.
    auto parsed = parse_json(answer.body);
    if (!parsed) return fail("Failed to parse xAI response: " + parsed.error() + ": " + decode_utf8_lossy(answer.body));
    json response = std::move(*parsed);

    std::vector<std::string> sources = extract_generated_images(response);
    // Valid JSON may still hold no usable source. Stopping here also guarantees that saved has at
    // least one path, which saved.front() below relies on.
    if (sources.empty()) return fail("未返回图片");
    auto saved = TRY(save_generated_images(app, sources, source_path, ImageDownloadOptions{endpoint.extra_ca_file}));

    // saved and response are copied into the entry, because the result below still needs both.
    XaiEditArchiveEntry entry{source_path,        label,       trimmed_prompt, request.aspect_ratio,
                              request.resolution, request.n,   saved.front(),  saved,
                              response,           now_unix_seconds()};
    // A failure here fails the whole edit, although the images are already on disk and stay there.
    TRY(archive_xai_edit(app, std::move(entry)));
    // Braced initialisers are evaluated left to right, so the first path is read before saved is
    // moved from. Keep this order.
    return XaiEditResult{saved.front(), std::move(saved), std::move(response)};
}

}  // namespace zelvora::editor
