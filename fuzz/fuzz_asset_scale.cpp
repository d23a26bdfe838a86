// The asset server's reading of a tile's "?w=" query and its look for animations in the bytes of
// a GIF, PNG or WebP file: the first input byte chooses which, the rest is the query or the file.
//
// What must hold besides no crash: a width read is within the bounds the server serves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "asset_server/image_scale.h"

using namespace zelvora;
using namespace zelvora::asset_server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            ScaleWidth w = parse_scale_width(rest);
            if (w.kind == ScaleWidth::Kind::Width && (w.width < kMinScaleWidth || w.width > kMaxScaleWidth))
                std::abort();
            if (w.kind != ScaleWidth::Kind::Width && w.width != 0) std::abort();
            break;
        }
        case 1: is_scalable_image(SniffedContent::Gif, rest); break;
        case 2: is_scalable_image(SniffedContent::Png, rest); break;
        case 3: is_scalable_image(SniffedContent::WebP, rest); break;
    }
    return 0;
}
