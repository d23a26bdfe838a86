// HTTP status codes as text.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::http {

// The decimal code, one blank and the reason phrase of the status (RFC 9110 and the other
// registered codes), or "<unknown status code>" for a code without one: "404 Not Found".
std::string status_text(long status);

}  // namespace zelvora::http
