// Every image header reader and the signature test on the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "library/media_parsers.h"

// Tries the signature test and then six header readers on the same bytes, whatever the signature
// says, so readers also meet foreign formats.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    // first() needs a count within the span, hence the min.
    zelvora::library::image_format_from_signature(bytes.first(std::min<size_t>(size, 28)));
    using zelvora::library::ImageFormat;
    for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::WebP,
                          ImageFormat::Tiff, ImageFormat::Bmp}) {
        zelvora::library::MemorySource src(bytes);
        (void)zelvora::library::read_image_size(f, src);
    }
    return 0;
}
