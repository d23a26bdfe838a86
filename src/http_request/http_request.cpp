/*
 * Turns the text of an HTTP/1.x request head and of a Range value into checked values, without any
 * input or output of its own. parse_request_head() splits the request line and stores the headers
 * under lower-case names, so lookups must use lower case. parse_range_header() takes a Range value
 * with the content's length and yields sorted, separate, clamped ranges. Malformed input gives
 * nullopt from the first and a default-built RangeRequest from the second. Both read numbers
 * through parse_number(), which accepts no sign or blank.
 */
#include "http_request/http_request.h"

#include <algorithm>
#include <cstdint>

#include "shared/text.h"

namespace zelvora::http_request {

namespace {

// Digits only; nothing on overflow or when empty.
std::optional<uint64_t> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so v never wraps: with v at 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// True only for a single range with a start and no end: "bytes=0-" passes, while "bytes=0-99",
// "bytes=-500" and "bytes=0-,5-" do not.
bool is_open_range(std::string_view value) {
    value = trim_ows(value);
    if (!starts_with_ascii_nocase(value, "bytes=")) return false;
    value.remove_prefix(6);
    value = trim_ows(value);
    if (value.size() < 2 || value.back() != '-') return false;
    return parse_number(trim_ows(value.substr(0, value.size() - 1))).has_value();
}

// One malformed range discards the whole header. cap limits the bytes of each resulting range (0:
// no limit), and max_ranges is compared with the count after merging.
RangeRequest parse_range_header(std::string_view value, uint64_t length, uint64_t cap,
                                size_t max_ranges) {
    RangeRequest none;
    value = trim_ows(value);
    if (!starts_with_ascii_nocase(value, "bytes=")) return none;
    value.remove_prefix(6);
    RangeRequest out;
    bool any = false;
    while (true) {
        size_t comma = value.find(',');
        std::string_view spec = trim_ows(value.substr(0, comma));
        // Empty list elements, as in "bytes=,0-1", are skipped; a list with nothing else leaves
        // any false and counts as malformed.
        if (!spec.empty()) {
            size_t dash = spec.find('-');
            if (dash == std::string_view::npos) return none;
            std::string_view a = trim_ows(spec.substr(0, dash));
            std::string_view b = trim_ows(spec.substr(dash + 1));
            any = true;
            if (a.empty()) {
                auto n = parse_number(b);
                if (!n) return none;
                if (*n > 0 && length > 0) {
                    // A suffix asks for the last n bytes: of 1000, "-200" gives 800 to 999 and
                    // "-5000" gives everything. "-0" is well formed but adds no range.
                    uint64_t first = length > *n ? length - *n : 0;
                    out.ranges.push_back({first, length - 1});
                }
            } else {
                auto first = parse_number(a);
                if (!first) return none;
                std::optional<uint64_t> last;
                if (!b.empty()) {
                    last = parse_number(b);
                    if (!last || *last < *first) return none;
                }
                // A start inside the content implies length is at least 1, so length - 1 cannot
                // wrap. With length 1000, "900-" and "900-2000" both become 900 to 999.
                if (*first < length)
                    out.ranges.push_back({*first, std::min(last.value_or(length - 1), length - 1)});
            }
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (!any) return none;
    // Well formed, but nothing lies within the content; with length 0 every valid header ends
    // here.
    if (out.ranges.empty()) {
        out.kind = RangeRequest::Kind::Unsatisfiable;
        return out;
    }
    // Overlapping and adjacent ranges become one, so that no byte is sent twice however often it
    // is asked for ("0-,0-,0-...").
    std::sort(out.ranges.begin(), out.ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const auto& r : out.ranges) {
        // Sorting by start means only the latest merged range can touch the next one. The + 1
        // joins 0-99 with 100-199 and cannot overflow, as last is below length. max() keeps the
        // longer end when one range lies inside another.
        if (!merged.empty() && r.first <= merged.back().last + 1)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    if (merged.size() > max_ranges) return none;
    out.ranges = std::move(merged);
    // The difference is one less than the byte count, so with a cap of 100 the range 0-99 stays
    // and 0-999 becomes 0-99.
    for (auto& r : out.ranges)
        if (cap > 0 && r.last - r.first >= cap) r.last = r.first + cap - 1;
    out.kind = RangeRequest::Kind::Satisfiable;
    return out;
}

// Expects the head without its closing blank line: an empty line has no colon and fails the parse.
std::optional<RequestHead> parse_request_head(std::string_view block) {
    RequestHead req;
    size_t line_end = block.find("\r\n");
    std::string_view line = block.substr(0, line_end);
    size_t s1 = line.find(' ');
    // A missing first blank carries npos on to s2, so one test covers both; a third blank is
    // refused too.
    size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos)
        return std::nullopt;
    req.method = line.substr(0, s1);
    req.target = line.substr(s1 + 1, s2 - s1 - 1);
    req.version = line.substr(s2 + 1);
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return std::nullopt;
    size_t pos = line_end == std::string_view::npos ? block.size() : line_end + 2;
    while (pos < block.size()) {
        size_t next = block.find("\r\n", pos);
        if (next == std::string_view::npos) next = block.size();
        std::string_view h = block.substr(pos, next - pos);
        // May step past the end after the last line, which the loop condition allows for.
        pos = next + 2;
        size_t colon = h.find(':');
        // Leading blanks would mark a folded continuation line, which is refused. The colon test
        // comes first, so front() never sees an empty line.
        if (colon == std::string_view::npos || colon == 0 || h.front() == ' ' || h.front() == '\t')
            return std::nullopt;
        std::string name = ascii_lower(h.substr(0, colon));
        std::string value(trim_ows(h.substr(colon + 1)));
        auto [it, inserted] = req.headers.emplace(name, value);
        // Repeated headers are joined in order, "a" and "b" to "a, b", except these three, where a
        // second value makes the request ambiguous.
        if (!inserted) {
            if (name == "host" || name == "content-length" || name == "range") return std::nullopt;
            it->second += ", " + value;
        }
    }
    // Body length is taken from Content-Length alone, so chunked requests are refused.
    if (req.headers.contains("transfer-encoding")) return std::nullopt;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
        auto len = parse_number(it->second);
        if (!len) return std::nullopt;
        req.body_length = *len;
    }
    return req;
}

}  // namespace zelvora::http_request
