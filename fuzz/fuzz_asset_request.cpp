// The asset server's request-head reader: any bytes as the head before the blank line.
//
// What must hold besides no crash: a head read is made of what the input holds (no white space
// or line break in the request line, lower-case header names without a colon).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http_request/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view block(reinterpret_cast<const char*>(data), size);
    auto head = zelvora::http_request::parse_request_head(block);
    if (!head) return 0;
    if (head->version != "HTTP/1.1" && head->version != "HTTP/1.0") std::abort();
    for (std::string_view word : {std::string_view(head->method), std::string_view(head->target)})
        if (word.find(' ') != std::string_view::npos || word.find("\r\n") != std::string_view::npos)
            std::abort();
    for (const auto& [name, value] : head->headers) {
        if (name.empty() || name.find(':') != std::string::npos) std::abort();
        for (char ch : name)
            if (ch >= 'A' && ch <= 'Z') std::abort();
    }
    if (head->headers.contains("transfer-encoding")) std::abort();
    return 0;
}
