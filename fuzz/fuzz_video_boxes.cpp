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
        zelvora::parse_child_boxes(buf, start, end, zelvora::box_type("trak"));
    }
    zelvora::parse_child_boxes(buf, 0, size, zelvora::box_type("moov"));
    zelvora::find_video_track_size(buf);
    zelvora::MemorySource src(buf);
    zelvora::find_moov_by_stepping(src, size);
    return 0;
}
