// The AVI main-header walk.
#include <cstddef>
#include <cstdint>

#include "library/media_parsers.h"

// Hands the raw input to the AVI dimension scan and ignores its result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvora::library::scan_avi_dimensions(std::span<const uint8_t>(data, size));
    return 0;
}
