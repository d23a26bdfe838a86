// Text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>

namespace zelvora {

// Removes Unicode White_Space at both ends (not just ASCII blanks).
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, so that the result can always be
// written as JSON.
std::string sanitize_utf8(std::string_view bytes);

// ASCII lower case.
std::string ascii_lower(std::string_view text);

// Whether `text` begins / ends with `affix`, A to Z compared as a to z.
bool starts_with_ascii_nocase(std::string_view text, std::string_view affix);
bool ends_with_ascii_nocase(std::string_view text, std::string_view affix);

}  // namespace zelvora
