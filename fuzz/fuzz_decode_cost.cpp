// The memory estimate of a tile's decode, told from the header of an untrusted file: the JPEG
// segment walk and the pixel sizes of the other formats, on the same bytes as a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "asset_server/decode_cost.h"
#include "platform/file.h"

using zelvora::SniffedContent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The estimate reads the file through its descriptor, as the server does.
    static zelvora::platform::FileDescriptor file(::memfd_create("decode-cost", MFD_CLOEXEC));
    if (!file || ::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) return 0;
    if (!zelvora::platform::write_all(file.get(), {reinterpret_cast<const char*>(data), size})) return 0;
    const std::string_view head(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    for (SniffedContent content :
         {SniffedContent::Jpeg, SniffedContent::Png, SniffedContent::Gif, SniffedContent::WebP, SniffedContent::Bmp}) {
        for (int width : {64, 480, 4096})
            (void)zelvora::asset_server::estimate_scale_bytes(file.get(), size, head, content, width);
    }
    return 0;
}
