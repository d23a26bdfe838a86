// The moves of a duplicate search: each candidate of a content set compared once more with its
// kept file right before it is moved into the destination, and its records removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/duplicate_sets.h"
#include "library/duplicates.h"
#include "shared/result.h"

namespace zelvora::library {

struct MoveCounts {
    uint64_t duplicates = 0;
    uint64_t moved = 0;
    uint64_t skipped = 0;
};

// What the names a file may receive in a folder have in common: its name with every "-<digits>"
// at the end of its stem taken off, A to Z as a to z. Two files whose free names could ever be
// the same have the same key (a.jpg may become a-1.jpg, which a-1.jpg itself would take first).
std::string free_name_key(std::string_view path);

// Compares the candidates of `sets` (each set in path order, the kept file first) with their kept
// file and moves the copies into `destination`, on `threads` threads (0: as many as suit the
// machine), each taking the next set. The names the moved files receive are the ones the order
// of the sets gives on one thread: a candidate is taken only once every candidate before it whose
// free names could be its own is done. A failed record removal, or a database that cannot be
// written, ends the moves with its error; the moves already made stay.
Result<MoveCounts> move_duplicates(const std::vector<ContentSet>& sets, const std::string& destination,
                                   RecordRemoval& removal, DedupeReadCounts* io, size_t threads);

}  // namespace zelvora::library
