// The cost estimate of a tile's decode, told from the header of an untrusted file: the JPEG
// segment walk through every scan, the PNG chunk walk and the pixel sizes of the other formats,
// on the same bytes as a file, read as the server reads them (its first bytes in hand, the rest
// through the descriptor) and as the decode thread does (all of them in hand); and the PNG with
// only the chunks needed to draw it.
//
// What must hold besides no crash: both readings give the same estimate and the same PNG chunks;
// a JPEG's scans are counted to one beyond the limit at most; the PNG kept is its own bytes,
// never longer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "asset_server/decode_cost.h"
#include "asset_server/image_scale.h"
#include "platform/file.h"

using zelvora::SniffedContent;
using namespace zelvora::asset_server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The estimate reads the file through its descriptor, as the server does.
    static zelvora::platform::FileDescriptor file(::memfd_create("decode-cost", MFD_CLOEXEC));
    if (!file || ::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!zelvora::platform::write_all(file.get(), bytes)) return 0;
    const std::string_view head = bytes.substr(0, 64);
    for (SniffedContent content :
         {SniffedContent::Jpeg, SniffedContent::Png, SniffedContent::Gif, SniffedContent::WebP, SniffedContent::Bmp}) {
        for (int width : {64, 480, 4096}) {
            const auto told = estimate_scale_cost(file.get(), size, head, content, width);
            // The head is the first 64 bytes for the other formats' sizes: only the walks must agree.
            if (content == SniffedContent::Jpeg || content == SniffedContent::Png) {
                const auto in_hand = estimate_scale_cost(file.get(), size, bytes, content, width);
                if (told != in_hand) std::abort();
            }
        }
    }
    const JpegHeader header = read_jpeg_header(file.get(), size, head);
    if (header.kind == JpegHeader::Kind::Frame && (header.frame.scans < 1 || header.frame.scans > kMaxJpegScans + 1))
        std::abort();
    // The chunks a drawing leaves out are counted alike both ways, and only bytes of the file.
    const auto chunks = read_png_chunks(file.get(), size, head);
    if (chunks != read_png_chunks(file.get(), size, bytes)) std::abort();
    if (chunks && chunks->undrawn_bytes > size) std::abort();
    if (const auto kept = png_drawing_chunks(bytes)) {
        if (kept->size() > size || kept->compare(0, 8, bytes.substr(0, 8)) != 0) std::abort();
    }
    return 0;
}
