// The sets of a duplicate search: the files of one size it starts from, the content sets it makes
// of them, and the checks made again on a set's files right before one is moved.
#pragma once

#include <sys/types.h>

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

// A file of a content set.
struct SetFile {
    std::string path;
    // What the file was when it was compared byte for byte with the others of its set and found
    // identical, when any later change is sure to show in it; nothing for a file that was not
    // compared, or changed too shortly before.
    std::optional<FileIdentity> compared_as;
};

// Files of one size that may hold the same bytes, the kept file first once sorted.
struct ContentSet {
    std::vector<SetFile> files;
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
void add_set(std::vector<SetFile> files, Sorted& out);
// Files whose bytes were not compared with each other yet.
void add_set(std::vector<std::string> paths, Sorted& out);

// Whether the candidate holds the kept file's bytes right before its move, and both paths still
// name the files compared. Both files are opened once. When both are what they were when their set
// was compared, nothing is read; else they are compared byte for byte through the descriptors
// just opened. Either way each must still be what it was at its open, under its path, once the
// answer is known. Errors as files_equal's.
Result<bool> still_duplicates(const SetFile& kept, const SetFile& candidate, std::optional<uint64_t> size,
                              DedupeIo* io);

}  // namespace zelvora::library
