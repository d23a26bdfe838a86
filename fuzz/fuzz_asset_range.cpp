// The asset server's Range reader: the first eight input bytes give the file length, the rest
// is the header value.
//
// What must hold besides no crash: the ranges of a satisfiable answer lie in the file, ascend
// without touching, are capped, and are few, so that no answer is larger than the file plus
// the part heads, however the ranges are asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http_request/http_request.h"

using zelvora::http_request::RangeRequest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint64_t length = 0;
    std::memcpy(&length, data, 8);
    // Mostly small lengths, where ranges meet the end of the file, now and then any.
    if ((length >> 63) == 0) length %= 1u << 20;
    std::string_view value(reinterpret_cast<const char*>(data) + 8, size - 8);
    const uint64_t cap = zelvora::http_request::kMaxRangeAnswer;
    RangeRequest r = zelvora::http_request::parse_range_header(value, length);
    if (r.kind != RangeRequest::Kind::Satisfiable) {
        if (!r.ranges.empty()) std::abort();
        return 0;
    }
    if (r.ranges.empty() || r.ranges.size() > zelvora::http_request::kMaxRanges) std::abort();
    uint64_t next = 0;
    for (size_t i = 0; i < r.ranges.size(); ++i) {
        const auto& range = r.ranges[i];
        if (range.first > range.last || range.last >= length) std::abort();
        if (range.last - range.first >= cap) std::abort();
        if (i > 0 && range.first <= next) std::abort();  // apart from the one before
        next = range.last + 1;
    }
    return 0;
}
