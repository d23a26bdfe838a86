// Path forms and file helpers.
//
// Paths are stored, compared and shown in display form: the text of the path without the Windows
// verbatim prefixes ("\\?\UNC\" becomes "\\", a leading "\\?\" is dropped). The functions here hold
// no state and run on the caller's thread.
//
// The lexical rules (display form, components, order) are pure functions over text. They follow
// the native path syntax of the program (POSIX) by default; the Windows syntax is available for
// paths written in that form.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.h"

namespace zelvora::storage {

// ---- display form -----------------------------------------------------------------------------

// The display form of a path: "\\?\UNC\" at the start becomes "\\", "\\?\" at the start is dropped
// (matched byte for byte, "UNC" in capitals); any other text is kept. Bytes that are not UTF-8
// become U+FFFD. Never fails.
std::string to_display_path(std::string_view path);
std::string into_display_path(std::string&& path);

// The display form of the canonical path of the trimmed text; nothing when the text is empty after
// trimming or the path cannot be made canonical.
std::optional<std::string> canonicalize_to_display(std::string_view text);

// The display form of the canonical path of `path` (not trimmed).
// Error: "Failed to canonicalize path <path>: <cause>".
Result<std::string> canonicalize_path(std::string_view path);

// ---- path syntax ------------------------------------------------------------------------------

enum class PathSyntax {
    Posix,    // "/" separates names; a leading "/" is the root
    Windows,  // "\" and "/" separate names; drive, share, device and verbatim prefixes
};
inline constexpr PathSyntax kNativePathSyntax = PathSyntax::Posix;

// The prefix of a Windows path. The order of the kinds is the order paths sort in.
enum class PrefixKind : uint8_t { Verbatim, VerbatimUnc, VerbatimDisk, DeviceNs, Unc, Disk };

struct PathPrefix {
    PrefixKind kind = PrefixKind::Disk;
    std::string first;   // verbatim or device name, server, or the drive letter in upper case
    std::string second;  // share (UNC kinds)
    auto operator<=>(const PathPrefix&) const = default;
};

// A path split into components: the prefix, whether it has a root, then its names. Repeated
// separators and "." names are left out.
struct PathComponents {
    std::optional<PathPrefix> prefix;
    bool root = false;
    std::vector<std::string_view> names;
};

PathComponents split_path(std::string_view path, PathSyntax syntax = kNativePathSyntax);

// Whether `path` names an existing folder (following links).
bool is_existing_dir(const std::string& path);

// ---- free names and file moves ----------------------------------------------------------------

// The file name used when a source has no usable name.
inline constexpr std::string_view kFallbackStem = "duplicate";

// How many names the free-name search below tries (the name itself, then n = 1 ... 9,999) before it
// gives up: a folder holding that many files of one name is not worth searching further.
inline constexpr uint64_t kMaxFreeNameTries = 10000;

// A path in `dir` that names no existing file: the source's own file name, else the stem, "-", the
// first free n = 1, 2, ... and, when there is one, "." and the extension. A name is taken when its
// metadata can be read (following links). Nothing is created or reserved: use the helpers below to
// write to a free name. Errors: "Invalid path" when `dir` or `source` holds a NUL; "No free file
// name for <name> in <dir>" after kMaxFreeNameTries taken names. The helpers below fail the same.
Result<std::string> unique_destination_path(std::string_view dir, std::string_view source);

// Moves a file, never replacing an existing destination: a rename that does not replace, else a
// copy made in the destination's folder, flushed to disk and only then given the destination's
// name without replacing, before the source is removed (a failed or killed copy leaves no partial
// file under the destination's name). Errors: "Failed to move <source> to <destination>: rename failed: <cause>;
// copy failed: <cause>", "Failed to remove original <source> after copying to <destination>:
// <cause>" (the copy is removed again). After a failure the source is still in place.
Status move_file(std::string_view source, std::string_view destination);

// Moves `source` into `dir` under the free name `unique_destination_path(dir, name_source)` gives;
// when a file appears under that name before the move, takes the next free name. Gives the path
// the file now has. Errors: those of move_file.
Result<std::string> move_file_to_free_name(std::string_view source, std::string_view dir,
                                           std::string_view name_source);

// Creates a new file in `dir` under the free name `unique_destination_path(dir, name_source)` gives
// and writes `bytes` to it. The file is written whole under a temporary name first and then given
// the chosen name without replacing: a file that appears under that name first is left alone and
// the next free name is taken, and a failed or killed write leaves no file under it.
// Gives the path written. Error: the operating system's text.
Result<std::string> create_file_at_free_name(std::string_view dir, std::string_view name_source,
                                             std::string_view bytes);

}  // namespace zelvora::storage
