/*
 * Turns a status, header fields and file ranges into answers made of ordered pieces. No file is
 * read here: a file piece holds a shared handle with an offset and a length, which keeps the file
 * open until the sender has finished with it. Content-Length is therefore worked out in advance
 * and has to equal the sum of the pieces exactly.
 */
#include "asset_server/answer.h"

#include "http_request/http_request.h"
#include "asset_server/random_hex.h"
#include "http/status.h"

namespace zelvora::asset_server {

namespace {

Answer several_ranges(const std::shared_ptr<FileHandle>& file, const std::string& mime,
                      const std::string& len_text, const std::vector<http_request::ByteRange>& ranges,
                      HeaderFields headers) {
    // The boundary is needed by every part and by the Content-Type field, so without random bytes
    // the whole answer becomes a 500.
    auto boundary = random_hex(12);
    if (!boundary) return empty_answer(500);
    std::vector<Piece> body;
    uint64_t body_length = 0;
    bool first = true;
    for (const auto& r : ranges) {
        // The line break before a delimiter ends the preceding file bytes, so the first part goes
        // without it.
        std::string part = (first ? "--" : "\r\n--") + *boundary + "\r\nContent-Type: " + mime +
                           "\r\nContent-Range: bytes " + std::to_string(r.first) + "-" +
                           std::to_string(r.last) + "/" + len_text + "\r\n\r\n";
        first = false;
        // Both ends of a range are inclusive: 0-99 is 99 - 0 + 1 = 100 bytes. The part's size has
        // to be added before the text is moved away below.
        body_length += part.size() + (r.last - r.first + 1);
        body.push_back({std::move(part)});
        body.push_back({{}, file, r.first, r.last - r.first + 1});
    }
    std::string closing = "\r\n--" + *boundary + "--\r\n";
    body_length += closing.size();
    body.push_back({std::move(closing)});
    headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + *boundary);
    headers.emplace_back("Content-Length", std::to_string(body_length));
    return {206, std::move(headers), std::move(body)};
}

}  // namespace

std::string answer_head(int status, std::string_view page_origin, const HeaderFields& headers,
                        bool close) {
    std::string out = "HTTP/1.1 " + http::status_text(status) + "\r\n";
    out += "Access-Control-Allow-Origin: " + std::string(page_origin) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

// Adds Content-Length itself, so callers pass only their other fields, as the 416 answer does with
// Content-Range.
Answer empty_answer(int status, HeaderFields headers) {
    headers.emplace_back("Content-Length", "0");
    return {status, std::move(headers), {}};
}

Answer scaled_answer(const ScaledImage& image) {
    HeaderFields headers;
    headers.emplace_back("Access-Control-Expose-Headers", "content-range");
    headers.emplace_back("Content-Type", image.mime);
    headers.emplace_back("Content-Length", std::to_string(image.bytes.size()));
    return {200, std::move(headers), {Piece{image.bytes}}};
}

Answer file_answer(const std::shared_ptr<FileHandle>& file, uint64_t length, const std::string& mime,
                   std::optional<std::string_view> range_header) {
    const std::string len_text = std::to_string(length);

    // WebKit's media player asks for "bytes=N-" and takes the end of the answer for the end of
    // the stream: an answer capped short of the file's end stops playback there (and a seek
    // back to the first frame after reading a movie box at the end fails the video). Such a
    // range is answered to the end of the file, streamed from disk like a whole file; ranges
    // with an end stay capped.
    http_request::RangeRequest range;
    // An open range passes 0 as the limit, which leaves it uncapped; one with an end passes
    // kMaxRangeAnswer.
    if (range_header)
        range = http_request::parse_range_header(*range_header, length, http_request::is_open_range(*range_header) ? 0 : http_request::kMaxRangeAnswer);

    HeaderFields headers;
    headers.emplace_back("Accept-Ranges", "bytes");
    headers.emplace_back("Access-Control-Expose-Headers", "content-range");
    if (range.kind == http_request::RangeRequest::Kind::Unsatisfiable) {
        headers.emplace_back("Content-Range", "bytes */" + len_text);
        return empty_answer(416, std::move(headers));
    }
    if (range.kind == http_request::RangeRequest::Kind::None) {
        headers.emplace_back("Content-Type", mime);
        headers.emplace_back("Content-Length", len_text);
        Answer whole{200, std::move(headers), {}};
        // An empty file gets no piece at all. The sender takes a read of 0 bytes for a file that
        // shrank and drops the connection, so a piece of length 0 would break a valid answer.
        if (length > 0) whole.body.push_back({{}, file, 0, length});
        return whole;
    }
    // For a 2000-byte file, "bytes=500-" becomes first 500 and last 1999: Content-Length 1500 and
    // Content-Range "bytes 500-1999/2000".
    if (range.ranges.size() == 1) {
        const http_request::ByteRange& r = range.ranges.front();
        headers.emplace_back("Content-Type", mime);
        headers.emplace_back("Content-Length", std::to_string(r.last - r.first + 1));
        headers.emplace_back("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                                  std::to_string(r.last) + "/" + len_text);
        return {206, std::move(headers), {Piece{{}, file, r.first, r.last - r.first + 1}}};
    }
    return several_ranges(file, mime, len_text, range.ranges, std::move(headers));
}

}  // namespace zelvora::asset_server
