// ISO base media boxes: the box listing, the video-track search and the stepping search.
#include <cstddef>
#include <cstdint>

#include "library/media_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> buf(data, size);
    // The first two bytes pick a sub-range, so ranges that do not start at 0 are listed too.
    if (size >= 2) {
        size_t start = data[0] % (size + 1);
        size_t end = start + data[1] * 64;
        zelvora::library::parse_child_boxes(buf, start, end, zelvora::library::box_type("trak"));
    }
    zelvora::library::parse_child_boxes(buf, 0, size, zelvora::library::box_type("moov"));
    zelvora::library::find_video_track_size(buf);
    zelvora::library::MemorySource src(buf);
    zelvora::library::find_moov_by_stepping(src, size);
    return 0;
}
