/*
 * Reads what the file system says of a path, orders paths, and makes the checks of a pair of files
 * around a duplicate set. The pair is first tested by size and identity without opening either
 * file; the stricter test opens both and compares their bytes.
 */
#include "library/duplicate_sets.h"

#include <algorithm>
#include <utility>

#include "platform/file_info.h"
#include "storage/served_folders.h"

namespace zelvora::library {

std::optional<Attributes> read_attributes(const std::string& path) {
    auto info = platform::file_info(path);
    if (!info) return std::nullopt;
    return Attributes{static_cast<uint64_t>(info->size), info->device, info->inode};
}

bool path_less(const std::string& a, const std::string& b) {
    return storage::compare_paths(a, b) < 0;
}

Comparison worth_comparing(const std::string& kept, const std::string& candidate) {
    auto a = read_attributes(kept);
    auto b = read_attributes(candidate);
    // Exactly one of the two could be read, and the default result means not worth comparing.
    if (a.has_value() != b.has_value()) return {};
    if (!a) return {true, std::nullopt};
    if (a->size != b->size) return {};
    // Inode numbers are unique only within one device, so both values must match.
    if (a->device == b->device && a->inode == b->inode) return {};
    return {true, a->size};
}

void add_set(std::vector<std::string> paths, Sorted& out) {
    // The path that sorts first becomes the kept file.
    std::stable_sort(paths.begin(), paths.end(), path_less);
    out.sets.push_back(ContentSet{std::move(paths)});
}

Result<bool> still_duplicates(const std::string& kept, const std::string& candidate, std::optional<uint64_t> size,
                              DedupeReadCounts* io) {
    InputFile a, b;
    if (auto opened = a.open(kept, io, size); !opened) return fail(opened.error());
    if (auto opened = b.open(candidate, io, size); !opened) return fail(opened.error());
    auto equal = compare_open_files(a, kept, b, candidate, io);
    // An error or a difference is returned as it stands; only equal bytes need the check below.
    if (!equal || !*equal) return equal;
    // A file written to, or put in place of one, while it was read is not the one compared.
    return a.unchanged_under(kept) && b.unchanged_under(candidate);
}

}  // namespace zelvora::library
