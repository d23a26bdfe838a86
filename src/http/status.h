// HTTP status codes as text.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::http {

// The reason phrase of a status code (RFC 9110 and the other registered codes), or
// "<unknown status code>" for a code without one.
std::string_view reason_phrase(long status);

// The decimal code, one blank and the reason phrase: "404 Not Found".
std::string status_text(long status);

}  // namespace zelvora::http
