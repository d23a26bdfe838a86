// The grouping of a duplicate search's files: the files of each size sorted into content sets by
// the quick hash of their chunks, a side-by-side comparison and, for many files, a hash of their
// whole content.
#pragma once

#include <cstddef>
#include <vector>

#include "library/duplicate_sets.h"
#include "library/duplicates.h"

namespace zelvora::library {

// Sorts the size groups into content sets on a few threads, each taking the next group; the
// reads of different files overlap and the hashing, one byte after another, runs on several cores.
Sorted sort_into_sets(std::vector<std::vector<SizedFile>>& groups, DedupeIo* io, size_t wanted);

}  // namespace zelvora::library
