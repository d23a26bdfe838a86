// The comparison of a duplicate search's files: which files of one size may hold the same bytes,
// by a hash of their chunks and of their whole content, and whether two of them do.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/duplicates.h"

namespace zelvora::library {

struct Attributes {
    uint64_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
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
    // The set's files were compared byte for byte already and found identical.
    bool compared = false;
};

struct Sorted {
    std::vector<ContentSet> sets;
    uint64_t skipped = 0;
};

// Sorts the size groups into content sets on a few threads, each taking the next group; the
// reads of different files overlap and the hashing, one byte after another, runs on several cores.
Sorted sort_into_sets(std::vector<std::vector<SizedFile>>& groups, DedupeIo* io, size_t wanted);

}  // namespace zelvora::library
