// The side-by-side comparison of a few files of one size: every file read once at most, chunk by
// chunk, all of them at the same place, and split by their bytes after each chunk.
#pragma once

#include <cstddef>
#include <vector>

#include "library/duplicate_sets.h"
#include "library/duplicates.h"

namespace zelvora::library {

// Files of one size compared side by side, at most this many at once: each holds a descriptor
// and a buffer of a chunk while it is compared.
inline constexpr size_t kSideBySide = 16;

// A few files of one size compared with each other byte for byte, all at once: a chunk of every
// file, then the next chunk of every file; after each chunk the files are split by its bytes, and
// a file whose bytes match no other's is read no further. The chunks whose hashes already agreed
// (the first, and with `last_known` the last) come at the end, since they are the least likely
// to differ; of the others, the last chunk comes first, then the ones in between in order. Each
// file is read once at most, where hashing them whole and then comparing each with the kept file
// reads the kept file once more for every candidate and every candidate twice. What is left are
// sets of identical files. The paths of one file (hard links) are read once and never make a set
// by themselves. A file that cannot be opened or read is counted once for each of its paths and
// left out; one found shorter than its size differs from the others.
void compare_side_by_side(std::vector<Candidate>& files, Sorted& out, DedupeReadCounts* io, bool last_known);

}  // namespace zelvora::library
