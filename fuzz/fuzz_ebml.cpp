// The Matroska and WebM element scan.
#include <cstddef>
#include <cstdint>

#include "library/media_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvora::library::scan_ebml_dimensions(std::span<const uint8_t>(data, size));
    return 0;
}
