#include "editor/result_images.h"

#include <algorithm>

#include "shared/base64.h"
#include "editor/generated_content.h"
#include "editor/xai_edit.h"
#include "http/status.h"
#include "library/media_type.h"
#include "shared/result.h"
#include "shared/text.h"

namespace zelvora::editor {
namespace {

using nlohmann::json;

// The target of the first pointer that exists in the value, whatever its type.
const json* first_existing(const json& value, std::initializer_list<std::string_view> pointers) {
    for (std::string_view text : pointers) {
        json::json_pointer pointer{std::string(text)};
        if (value.contains(pointer)) return &value.at(pointer);
    }
    return nullptr;
}

}  // namespace

bool is_data_uri_source(std::string_view source) { return source.size() >= 5 && source.starts_with("data:"); }

namespace {

// The source of one image: the first existing address member when it is a string, else the first
// existing Base64 member as a data URI; nothing otherwise.
std::optional<std::string> extract_generated_image(const json& value) {
    const json* address = first_existing(value, {"/url", "/image/url", "/image_url", "/data/0/url", "/data/0/image_url"});
    if (address && address->is_string()) return address->get<std::string>();
    const json* b64 =
        first_existing(value, {"/base64", "/b64_json", "/image/base64", "/data/0/b64_json", "/data/0/base64"});
    if (!b64 || !b64->is_string()) return std::nullopt;
    const std::string& text = b64->get_ref<const std::string&>();
    if (is_data_uri_source(text)) return text;
    return "data:image/png;base64," + text;
}

}  // namespace

std::vector<std::string> extract_generated_images(const json& answer) {
    std::vector<std::string> sources;
    if (answer.is_object()) {
        auto data = answer.find("data");
        if (data != answer.end() && data->is_array()) {
            for (const json& element : *data) {
                if (auto source = extract_generated_image(element)) sources.push_back(std::move(*source));
            }
        }
    }
    if (sources.empty()) {
        if (auto source = extract_generated_image(answer)) sources.push_back(std::move(*source));
    }
    return sources;
}

std::string extension_for_image_address(std::string_view address) {
    std::string path(address.substr(0, address.find('?')));
    std::replace(path.begin(), path.end(), '\\', '/');
    auto ext = library::path_extension(path);
    if (ext && library::is_image_extension(path)) return std::string(*ext);
    return "png";
}

namespace {

// Downloads one result image. Errors: "Failed to download generated image: " + cause,
// "Failed to read generated image: " + cause, or
// "Failed to download generated image: HTTP " + status text + ": " + body.
Result<std::string> download_generated_image(std::string_view address, const ImageDownloadOptions& options) {
    http::Request request;
    request.url = std::string(address);
    // HTTPS only, redirects included: an answer naming a file: or http: address fetches nothing.
    auto answer = TRY(perform_with_limits(std::move(request), options.extra_ca_file,
                                          "Failed to download generated image: ", "Failed to read generated image: "));
    if (answer.status < 200 || answer.status > 299)
        return fail("Failed to download generated image: HTTP " + http::status_text(answer.status) +
                    ": " + decode_utf8_lossy(answer.body));
    return std::move(answer.body);
}

}  // namespace

Result<std::vector<std::string>> save_generated_images(shell::App& app, const std::vector<std::string>& sources,
                                                      std::string_view source_path,
                                                      const ImageDownloadOptions& options) {
    std::vector<std::string> saved;
    for (const std::string& source : sources) {
        std::string bytes, extension;
        if (is_data_uri_source(source)) {
            auto parts = TRY(split_data_uri(source));
            bytes = TRY(base64_decode(parts.second));
            extension = extension_for_image_mime(parts.first);
        } else {
            bytes = TRY(download_generated_image(source, options));
            extension = extension_for_image_address(source);
        }
        saved.push_back(TRY(store_generated_image_bytes(app, bytes, extension, source_path)));
    }
    return saved;
}

}  // namespace zelvora::editor
