// The classification of the image service's refusals: any status with any body gives a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "editor/xai_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint16_t status = static_cast<uint16_t>(data[0] | (data[1] << 8));
    std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string text = zelvora::editor::describe_xai_error(status, body);
    if (text.empty()) __builtin_trap();
    return 0;
}
