// The Ogg page walk to the Theora identification header.
#include <cstddef>
#include <cstdint>

#include "library/media_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvora::library::scan_ogg_theora_dimensions(std::span<const uint8_t>(data, size));
    return 0;
}
