// The sets of a duplicate search: the files of one size it starts from, the content sets it makes
// of them, and the checks made again on a set's files right before one is moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/duplicate_reading.h"
#include "library/duplicates.h"
#include "shared/result.h"

namespace zelvora::library {

struct Attributes {
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

std::optional<Attributes> read_attributes(const std::string& path);

// Orders paths the way the library compares them.
bool path_less(const std::string& a, const std::string& b);

// Whether the candidate is worth a byte comparison with the kept file: both sizes readable and
// equal (or neither readable), and not the kept file itself reached under a second path (a hard
// link, a bind mount, one share mounted twice), whose move would take the kept file with it.
struct Comparison {
    bool worth = false;
    std::optional<uint64_t> size;  // the size both have, when it could be read
};
Comparison worth_comparing(const std::string& kept, const std::string& candidate);

struct SizedFile {
    std::string path;
    Attributes attributes;
};

// Files of one size that may hold the same bytes, the kept file first once sorted.
struct ContentSet {
    std::vector<std::string> paths;
};

struct Sorted {
    std::vector<ContentSet> sets;
    uint64_t skipped = 0;
};

// Files of a size group with what is known of their content so far.
struct Candidate {
    std::string path;
    Attributes attributes;
    uint64_t key = 0;  // the hash of the chunks read so far
};

// Files that may hold the same bytes, as a content set in path order.
void add_set(std::vector<std::string> paths, Sorted& out);

// Whether the candidate holds the kept file's bytes right before its move, and both paths still
// name the files compared: both files are opened and compared byte for byte through those
// descriptors, whatever was found when the sets were made, since a file's times need not show a
// write (one through a shared mapping is stamped only when a clean page is first written). Each
// must then still be what it was at its open, under its path. Errors as files_equal's.
Result<bool> still_duplicates(const std::string& kept, const std::string& candidate, std::optional<uint64_t> size,
                              DedupeReadCounts* io);

}  // namespace zelvora::library
