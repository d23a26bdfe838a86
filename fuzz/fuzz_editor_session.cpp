// The readers of the stored editor conversation: whatever a segment or index file holds, the read
// ends in a record or an error, and a record that was read writes back to text that reads again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/records_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zelvora::editor_session_meta_from_json(text);
    auto segment = zelvora::editor_session_segment_from_json(text);
    if (segment) {
        auto again = zelvora::editor_session_segment_from_json(zelvora::serialize_editor_session_segment(*segment));
        if (!again || again->messages != segment->messages) __builtin_trap();
    }
    return 0;
}
