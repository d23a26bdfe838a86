// The image-edit request to the xAI image service: checks, request body, exchange, result
// images and archive record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/https_client.h"
#include "shared/records.h"
#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::editor {

// Where the image service is reached: the base address (scheme and host, no path) and, in test
// builds only, one more certificate authority to trust.
struct XaiEndpoint {
    std::string base;
    std::string extra_ca_file;
};

// The build setting ZELVORA_XAI_ENDPOINT; test builds let ZELVORA_TEST_XAI_ENDPOINT and
// ZELVORA_TEST_XAI_CA replace the address and add an authority.
XaiEndpoint xai_endpoint();

// Limits of the exchange with the service and of each image download.
inline constexpr long kXaiConnectTimeoutSeconds = 30;
// Image generation takes minutes on a busy service.
inline constexpr long kXaiTotalTimeoutSeconds = 600;
// The answer carries the images as Base64 at most; a few large images fit well below this.
inline constexpr size_t kXaiMaxAnswerBytes = 64u << 20;

// Performs the edit request or one image download with the limits above, trusting the extra
// authority when one is given. A failure is send_prefix or read_prefix (by where it happened)
// followed by the client's text.
Result<http::Response> perform_with_limits(http::Request request, const std::string& extra_ca_file,
                                           std::string_view send_prefix, std::string_view read_prefix);

// One reference image in the request body: {"type":"image_url","url":...}.
struct XaiImageReference {
    std::string url;
};

// The request body's values; see build_xai_edit_body.
struct XaiEditRequest {
    std::string prompt;
    std::vector<XaiImageReference> images;  // one to three
    uint8_t n = 1;
    std::optional<std::string> aspect_ratio;
    std::optional<std::string> resolution;
};

// The trimmed text, or nothing when absent or blank.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text);
// Nothing for exactly "auto", otherwise the input.
std::optional<std::string> drop_auto_aspect_ratio(std::optional<std::string> text);
Status validate_aspect_ratio(std::string_view ratio);       // "不支持的图片比例"
Status validate_resolution(std::string_view resolution);    // "不支持的图片分辨率"
Result<std::string> require_reference_image(const std::optional<std::string>& path);  // "参考图不能为空"
std::vector<XaiImageReference> build_reference_image_parts(const std::vector<std::string>& uris, size_t limit);
// 1 when absent or 0, at most 4.
uint8_t xai_image_count(std::optional<uint8_t> requested);

// The compact body, keys in ascending byte order: "image" for one reference, "images" for more.
std::string build_xai_edit_body(const XaiEditRequest& request);

// One edit, from the checks to the archive record. Runs the exchange and the downloads on the
// calling thread (a blocking-pool thread when the command runs it).
Result<XaiEditResult> request_xai_image_edit(shell::App& app, const std::vector<std::string>& source_paths,
                                             const std::vector<std::string>& source_data_uris,
                                             const std::string& prompt,
                                             const std::optional<std::string>& aspect_ratio,
                                             const std::optional<std::string>& resolution,
                                             std::optional<uint8_t> image_count,
                                             const XaiEndpoint& endpoint);

}  // namespace zelvora::editor
