// The readers of the image service's answer and of the result addresses: the image sources of any
// JSON text, the extension of any address, and the data URIs they lead to.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "editor/generated_content.h"
#include "editor/result_images.h"
#include "shared/base64.h"
#include "shared/json_parse.h"

using namespace zelvora;
using namespace zelvora::editor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)extension_for_image_address(text);
    auto answer = parse_json(text);
    if (!answer) return 0;
    for (const std::string& source : extract_generated_images(*answer)) {
        if (!is_data_uri_source(source)) continue;
        auto parts = split_data_uri(source);
        if (parts) (void)base64_decode(parts->second);
    }
    return 0;
}
