// The answers of the asset server: a status, header fields and a body of literal bytes and byte
// ranges of an open file. The server writes each with the fields every answer carries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asset_server/image_scale.h"
#include "platform/file.h"

namespace zelvora::asset_server {

using FileHandle = platform::FileDescriptor;

// A part of a response: literal bytes, or a byte range of an open file.
struct Piece {
    std::string text;
    std::shared_ptr<FileHandle> file;
    uint64_t offset = 0;
    uint64_t length = 0;
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct Answer {
    int status = 200;
    HeaderFields headers;
    std::vector<Piece> body;  // left out in the answer to a HEAD request
};

// The head of an answer: its status line, "Access-Control-Allow-Origin" with the page origin,
// `headers`, and "Connection: close" when the connection closes after the answer.
std::string answer_head(int status, std::string_view page_origin, const HeaderFields& headers,
                        bool close);

// An answer without a body: `headers` and "Content-Length: 0".
Answer empty_answer(int status, HeaderFields headers = {});

// A tile's image scaled to the width it is drawn.
Answer scaled_answer(const ScaledImage& image);

// A file of `length` bytes and type `mime`, answered to the request's "Range" value if any: the
// whole file, one range, several ranges as multipart/byteranges, or 416 when none is
// satisfiable.
Answer file_answer(const std::shared_ptr<FileHandle>& file, uint64_t length, const std::string& mime,
                   std::optional<std::string_view> range_header);

}  // namespace zelvora::asset_server
