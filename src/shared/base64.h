// Base64 in the standard alphabet (A-Z, a-z, 0-9, "+", "/").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shared/result.h"

namespace zelvora {

// With "=" padding to a multiple of four characters and no line breaks. Never fails.
std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const uint8_t> bytes);

// Lenient decoding: tab, line feed, form feed, carriage return and space are skipped wherever they
// stand; the first "=" ends the decoding (nothing after it is looked at); bits of an incomplete
// last group that do not fill a byte are dropped. Any other byte outside the alphabet fails the
// whole decode with "Invalid base64 data". The bytes are given as a string.
Result<std::string> base64_decode(std::string_view text);

// Strict decoding, for keys and signatures: blanks (space, tab, carriage return, line feed) are
// allowed only at the two ends; at most two "=" may end the text; every other byte must be of the
// alphabet, and a last group of one character (which cannot hold a byte) is refused. A failure is
// "Invalid base64 data".
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace zelvora
