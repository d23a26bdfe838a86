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

// Two ways of making bytes text, each putting U+FFFD in place of what is not UTF-8:
//
// The bytes of a service's answer (a body shown in an error text) as UTF-8 text, the way the
// Unicode standard recommends and common decoders do: each maximal subpart of an ill-formed
// sequence becomes one U+FFFD, so a sequence cut short ("\xE4\xB8" at the end) gives one, and
// every byte that cannot begin or continue a sequence gives one of its own.
std::string decode_utf8_lossy(std::string_view bytes);

// A path (or other local name) as text: one U+FFFD for each byte that does not begin a valid
// sequence, so a cut-off sequence of two bytes gives two. This is the form paths have always had
// wherever they became text, and it must stay so: the stored key's cipher key is derived from
// the application-data folder in this form, and the display paths already written into records
// must keep matching the same paths made text again.
std::string sanitize_utf8(std::string_view bytes);

// ASCII lower case.
std::string ascii_lower(std::string_view text);

// Whether `text` begins / ends with `affix`, A to Z compared as a to z.
bool starts_with_ascii_nocase(std::string_view text, std::string_view affix);
bool ends_with_ascii_nocase(std::string_view text, std::string_view affix);

}  // namespace zelvora
