// Random text from the system's random source: the asset URL token and the multipart boundaries.
#pragma once

#include <cstddef>
#include <string>

#include "shared/result.h"

namespace zelvora::asset_server {

// `bytes` random bytes as twice as many lower-case hexadecimal digits.
// Errors: "random source: <cause>".
Result<std::string> random_hex(size_t bytes);

}  // namespace zelvora::asset_server
