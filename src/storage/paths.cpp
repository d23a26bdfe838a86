/*
 * Splits paths into prefix, root and names, turns them into a form for display, and finds free
 * file names for moves and new files. split_path is the base of the name search: name_parts takes
 * the last name it finds, and NameParts::candidate numbers it. The three searches walk the same
 * candidates; unique_destination_path just looks, while the moving and creating ones also claim
 * the name and go on to the next number when another file got there first. Texts with a NUL are
 * refused before a search starts.
 */
#include "storage/paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <system_error>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/file_move.h"
#include "shared/text.h"

namespace zelvora::storage {
namespace {

// Begins with the whole of kVerbatimPrefix, so to_display_path has to test it first; in the other
// order \\?\UNC\srv\share would come out as UNC\srv\share.
constexpr std::string_view kVerbatimUncPrefix = "\\\\?\\UNC\\";
constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::string_view kDevicePrefix = "\\\\.\\";

std::string os_error_text(int err) { return platform::errno_text(err); }

// Under POSIX a backslash is an ordinary character of a name, so it separates only in the Windows
// syntax.
bool is_separator(char c, PathSyntax syntax) {
    return c == '/' || (syntax == PathSyntax::Windows && c == '\\');
}

// Plain ranges do not depend on the locale and accept negative char values, which std::isalpha
// does not.
bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Parses a Windows prefix at the start of `path`; `rest` is what follows it.
std::optional<PathPrefix> parse_windows_prefix(std::string_view path, std::string_view& rest) {
    auto any_sep = [](char c) { return c == '\\' || c == '/'; };
    // The verbatim and device prefixes also begin with two backslashes, so they have to be tested
    // before the share form below, which would take "?" or "." for a server name.
    if (path.starts_with(kVerbatimPrefix)) {
        std::string_view tail = path.substr(kVerbatimPrefix.size());
        if (tail.starts_with("UNC\\")) {
            tail.remove_prefix(4);
            // find gives npos, the largest size_t, when there is no separator; min turns that into
            // the end of the text.
            size_t server_end = std::min(tail.find('\\'), tail.size());
            PathPrefix p{PrefixKind::VerbatimUnc, std::string(tail.substr(0, server_end)), {}};
            if (server_end == tail.size()) {
                rest = {};
                return p;
            }
            // \\?\UNC\srv\share\a gives the server srv, the share share and the rest \a. After a
            // verbatim prefix only a backslash ends a part here, so a slash stays inside it.
            std::string_view after = tail.substr(server_end + 1);
            size_t share_end = std::min(after.find('\\'), after.size());
            p.second = std::string(after.substr(0, share_end));
            rest = after.substr(share_end);  // keeps the separator that follows, the root
            return p;
        }
        // The drive has to end the text or be followed by a backslash: \\?\C:\a is a disk, while
        // \\?\C:a falls through and becomes a Verbatim prefix named C:a.
        if (tail.size() >= 2 && is_ascii_alpha(tail[0]) && tail[1] == ':' &&
            (tail.size() == 2 || tail[2] == '\\')) {
            rest = tail.substr(2);
            return PathPrefix{PrefixKind::VerbatimDisk, std::string(1, ascii_upper(tail[0])), {}};
        }
        size_t end = tail.find('\\');
        PathPrefix p{PrefixKind::Verbatim, std::string(tail.substr(0, end)), {}};
        // Without a backslash the whole tail is the prefix, and nothing is left for a root or
        // names.
        rest = end == std::string_view::npos ? std::string_view() : tail.substr(end);
        return p;
    }
    if (path.starts_with(kDevicePrefix)) {
        std::string_view tail = path.substr(kDevicePrefix.size());
        size_t end = 0;
        while (end < tail.size() && !any_sep(tail[end])) ++end;
        rest = tail.substr(end);
        return PathPrefix{PrefixKind::DeviceNs, std::string(tail.substr(0, end)), {}};
    }
    if (path.size() >= 2 && any_sep(path[0]) && any_sep(path[1])) {
        std::string_view tail = path.substr(2);
        size_t server_end = 0;
        while (server_end < tail.size() && !any_sep(tail[server_end])) ++server_end;
        PathPrefix p{PrefixKind::Unc, std::string(tail.substr(0, server_end)), {}};
        // A server without a share is still a prefix, with its second part empty.
        if (server_end >= tail.size()) {
            rest = {};
            return p;
        }
        std::string_view after = tail.substr(server_end + 1);
        size_t share_end = 0;
        while (share_end < after.size() && !any_sep(after[share_end])) ++share_end;
        p.second = std::string(after.substr(0, share_end));
        // The rest keeps its leading separator: //srv/share/a leaves /a.
        rest = after.substr(share_end);
        return p;
    }
    // The rest of C:\a starts with a separator and that of C:a does not, which is how split_path
    // tells a rooted path from one relative to the drive. The upper-case letter makes c: and C:
    // the same prefix.
    if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == ':') {
        rest = path.substr(2);
        return PathPrefix{PrefixKind::Disk, std::string(1, ascii_upper(path[0])), {}};
    }
    rest = path;
    return std::nullopt;
}

// ---- free names -------------------------------------------------------------------------------

struct NameParts {
    std::string dir;
    std::string name;
    std::string stem;
    std::optional<std::string> extension;

    std::string join(std::string_view file) const {
        // An empty directory gives the bare name, not a name under the root, and keeps back()
        // below from being called on an empty string.
        if (dir.empty()) return std::string(file);
        std::string out = dir;
        // A directory that already ends in a separator gets no second one: "/" and a.jpg give
        // /a.jpg.
        if (!is_separator(out.back(), kNativePathSyntax)) out += '/';
        out += file;
        return out;
    }

    // Candidate 0 is the name itself; candidate n is stem-n.ext.
    std::string candidate(uint64_t n) const {
        // For photo.jpg the candidates are photo.jpg, photo-1.jpg, photo-2.jpg and so on.
        if (n == 0) return join(name);
        std::string file = stem + "-" + std::to_string(n);
        // An empty extension differs from none: "a." gives "a-1." and "a" gives "a-1".
        if (extension) file += "." + *extension;
        return join(file);
    }
};

NameParts name_parts(std::string_view dir, std::string_view source) {
    NameParts parts;
    parts.dir = std::string(dir);
    // Splitting drops trailing separators and "." parts, so x/photo.jpg/ still yields photo.jpg.
    // The names are views into source.
    PathComponents components = split_path(source);
    std::optional<std::string_view> last;
    // ".." names a directory above and cannot serve as a file name; the fallback name is used
    // instead, as for a source with no names.
    if (!components.names.empty() && components.names.back() != "..")
        last = components.names.back();

    // A name that is not valid UTF-8 is replaced whole, but stem and extension are tested one by
    // one below, so a valid extension survives beside the fallback stem.
    parts.name = last && is_valid_utf8(*last) ? std::string(*last) : std::string(kFallbackStem);
    parts.stem = parts.name;
    if (last) {
        std::string_view file = *last;
        size_t dot = file.rfind('.');
        // The last dot splits the name: a.tar.gz becomes a.tar-1.gz. A dot in first place starts
        // no extension, so .profile becomes .profile-1.
        if (dot != std::string_view::npos && dot != 0) {
            std::string_view stem = file.substr(0, dot);
            std::string_view ext = file.substr(dot + 1);
            if (is_valid_utf8(stem)) parts.stem = std::string(stem);
            if (is_valid_utf8(ext)) parts.extension = std::string(ext);
        } else if (is_valid_utf8(file)) {
            parts.stem = std::string(file);
        }
    }
    return parts;
}

// The free-name search refuses a NUL: the system would test and create the name only up to it.
Status check_free_name_input(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts)
        if (text.find('\0') != std::string_view::npos) return fail("Invalid path");
    return {};
}

std::string no_free_name_text(const NameParts& parts) {
    // The directory is cleaned for the message because it may hold invalid bytes; the name was
    // already checked in name_parts.
    return "No free file name for " + parts.name + " in " + sanitize_utf8(parts.dir);
}

// A failed lookup counts as free whatever its cause. When moving or creating, the platform call
// that follows has the last word on the name.
bool is_taken(const std::string& path) { return platform::file_info(path).has_value(); }

// ---- moving -----------------------------------------------------------------------------------

struct Attempt {
    Status status;
    bool clash = false;  // the destination existed
};

Attempt attempt_move(const std::string& source, const std::string& destination) {
    auto moved = platform::move_no_replace(source, destination);
    if (moved) return {};
    // EEXIST alone is marked as a clash, so that the search can tell a taken name, worth another
    // try, from an error that ends it.
    return {fail(moved.error().message), moved.error().code == EEXIST};
}

}  // namespace

// ---- display form -----------------------------------------------------------------------------

std::string to_display_path(std::string_view path) {
    // \\?\UNC\srv\share\a becomes \\srv\share\a, and below \\?\C:\a becomes C:\a. Invalid UTF-8 is
    // replaced as well, so for such a path the result need not name the same file.
    if (path.starts_with(kVerbatimUncPrefix))
        return sanitize_utf8(std::string("\\\\") + std::string(path.substr(kVerbatimUncPrefix.size())));
    if (path.starts_with(kVerbatimPrefix)) return sanitize_utf8(path.substr(kVerbatimPrefix.size()));
    return sanitize_utf8(path);
}

std::string into_display_path(std::string&& path) {
    // Takes the string over from the caller, who must not count on its content afterwards.
    std::string owned = std::move(path);
    return to_display_path(owned);
}

Result<std::string> canonicalize_path(std::string_view path) {
    std::string text(path);
    auto failure = [&](const std::string& cause) {
        return fail("Failed to canonicalize path " + sanitize_utf8(text) + ": " + cause);
    };
    // The system reads a path up to its first NUL, so without this test a longer text would be
    // resolved as the path before the NUL.
    if (text.find('\0') != std::string::npos) return failure(os_error_text(EINVAL));
    auto canonical = platform::canonical_path(text);
    if (!canonical) return failure(canonical.error().message);
    return to_display_path(*canonical);
}

std::optional<std::string> canonicalize_to_display(std::string_view text) {
    std::string_view trimmed = trim_view(text);
    // Blank text gives no path, like a failed lookup; the caller cannot tell the two apart, and
    // the cause is lost.
    if (trimmed.empty()) return std::nullopt;
    auto canonical = canonicalize_path(trimmed);
    if (!canonical) return std::nullopt;
    return std::move(*canonical);
}

// ---- syntax -----------------------------------------------------------------------------------

PathComponents split_path(std::string_view path, PathSyntax syntax) {
    PathComponents out;
    // For POSIX the rest stays the whole path; for Windows the parser moves it past the prefix.
    // The names put into the result point into path, which has to outlive it.
    std::string_view rest = path;
    if (syntax == PathSyntax::Windows) {
        out.prefix = parse_windows_prefix(path, rest);
        if (out.prefix &&
            (out.prefix->kind == PrefixKind::Unc || out.prefix->kind == PrefixKind::DeviceNs))
            out.root = true;  // these prefixes carry their root
    }
    if (!rest.empty() && is_separator(rest.front(), syntax)) out.root = true;
    size_t i = 0;
    // Runs of separators count as one and "." parts are left out, but ".." stays a name, since
    // with symbolic links the text alone cannot tell where it leads. /a//./b/../c gives a root and
    // the names a, b, .. and c.
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i], syntax)) ++i;
        size_t start = i;
        while (i < rest.size() && !is_separator(rest[i], syntax)) ++i;
        if (i > start) {
            std::string_view name = rest.substr(start, i - start);
            if (name != ".") out.names.push_back(name);
        }
    }
    return out;
}

// ---- free names and moves ---------------------------------------------------------------------

bool is_existing_dir(const std::string& path) {
    auto info = platform::file_info(path);
    // A path whose information cannot be read counts as no directory.
    return info && info->kind == platform::FileKind::Directory;
}

Result<std::string> unique_destination_path(std::string_view dir, std::string_view source) {
    if (auto ok = check_free_name_input({dir, source}); !ok) return fail(ok.error());
    NameParts parts = name_parts(dir, source);
    for (uint64_t n = 0; n < kMaxFreeNameTries; ++n) {
        std::string candidate = parts.candidate(n);
        // The name is free at the moment of the test and nothing reserves it; a caller that goes
        // on to write there can still find it taken.
        if (!is_taken(candidate)) return candidate;
    }
    return fail(no_free_name_text(parts));
}

Status move_file(std::string_view source, std::string_view destination) {
    // An existing destination is an error here, not a reason to try another name.
    return attempt_move(std::string(source), std::string(destination)).status;
}

Result<std::string> move_file_to_free_name(std::string_view source, std::string_view dir,
                                           std::string_view name_source) {
    if (auto ok = check_free_name_input({source, dir, name_source}); !ok) return fail(ok.error());
    NameParts parts = name_parts(dir, name_source);
    std::string from(source);
    for (uint64_t n = 0; n < kMaxFreeNameTries; ++n) {
        std::string candidate = parts.candidate(n);
        // Passes over names known to be taken without trying a move for each.
        if (is_taken(candidate)) continue;
        Attempt attempt = attempt_move(from, candidate);
        if (attempt.status) return candidate;
        // Errors other than a clash, such as a missing source, would meet the next name as well,
        // so they end the search with their own cause.
        if (!attempt.clash) return fail(attempt.status.error());
        // Another file took the name after it was chosen: try the next one.
    }
    return fail(no_free_name_text(parts));
}

Result<std::string> create_file_at_free_name(std::string_view dir, std::string_view name_source,
                                             std::string_view bytes) {
    if (auto ok = check_free_name_input({dir, name_source}); !ok) return fail(ok.error());
    NameParts parts = name_parts(dir, name_source);
    for (uint64_t n = 0; n < kMaxFreeNameTries; ++n) {
        std::string candidate = parts.candidate(n);
        if (is_taken(candidate)) continue;
        // Written under a temporary name and given this one only when whole.
        auto written = platform::write_new_file(candidate, bytes, 0666);
        if (written) return candidate;
        // Another file took the name between the test and the write, so the search goes on with
        // the next number.
        if (written.error().code == EEXIST) continue;
        return fail(written.error().message);
    }
    return fail(no_free_name_text(parts));
}

}  // namespace zelvora::storage
