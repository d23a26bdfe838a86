// The whole video probe on bytes in memory: head, stepping search and every head method.
#include <cstddef>
#include <cstdint>

#include "library/media_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvora::library::MemorySource src(std::span<const uint8_t>(data, size));
    (void)zelvora::library::probe_video_source(src);
    return 0;
}
