// Reading an HTTP/1.1 request: its head, and the byte ranges its Range header asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::http_request {

inline constexpr uint64_t kMaxRangeAnswer = 1'024'000;
// More ranges than this, once overlapping and adjacent ones are merged, get the whole file.
inline constexpr size_t kMaxRanges = 16;

// One requested byte range, already resolved against a file length: first..last inclusive.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
    enum class Kind { None, Satisfiable, Unsatisfiable } kind = Kind::None;
    std::vector<ByteRange> ranges;  // for Satisfiable: ascending, apart, each capped
};

// Reads a "Range" header value against a file length. A header that is not a valid "bytes="
// range set is ignored (Kind::None). Overlapping and adjacent ranges are merged into one; more
// than `max_ranges` ranges after that are ignored too (Kind::None: the whole file). Each range
// is then capped at `cap` bytes from its start.
RangeRequest parse_range_header(std::string_view value, uint64_t length,
                                uint64_t cap = kMaxRangeAnswer, size_t max_ranges = kMaxRanges);

// Whether a "Range" header value is "bytes=N-": one range from a position to the end of the file.
bool is_open_range(std::string_view value);

// One request head: the request line and the header fields.
struct RequestHead {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    std::map<std::string, std::string> headers;  // lower-case names; repeats joined by ", "
    uint64_t body_length = 0;                    // from Content-Length
};

// Reads a request head: the bytes before the blank line that ends it. Nothing for a malformed
// head: a request line that is not three words or names another version, a header line without
// a name or starting with white space, a repeated Host, Content-Length or Range, a
// Content-Length that is not a number, or any Transfer-Encoding.
std::optional<RequestHead> parse_request_head(std::string_view block);

}  // namespace zelvora::http_request
