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
Sorted sort_into_sets(std::vector<std::vector<SizedFile>>& groups, DedupeReadCounts* io, size_t wanted);

// How many threads the search's reads take: `wanted`, or when 0, half the usable CPUs, 1 to 4.
// On a cold cache more threads give the disk more reads to serve at once; beyond four they gain
// nothing.
size_t duplicate_search_threads(size_t wanted);

}  // namespace zelvora::library
