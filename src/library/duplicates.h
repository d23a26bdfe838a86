// Duplicate detection: files with identical content below the library folders are kept once;
// every other copy is moved into a folder the user chose and its records are removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/records.h"
#include "shared/result.h"

namespace zelvora::shell {
class App;
}
namespace zelvora::storage {
class Database;
}

namespace zelvora::library {

// Files take part when their size lies in [1, kMaxDuplicateFileSize].
inline constexpr uint64_t kMaxDuplicateFileSize = 104857600;
// Files are hashed and compared this many bytes at a time.
inline constexpr size_t kDuplicateChunkSize = 65536;

// The body of `deduplicate_resources`.
Result<DedupeSummary> run_duplicate_detection(shell::App& app, const std::vector<std::string>& paths,
                                              const std::string& destination_path);

// What the job read from files, for benchmarks.
struct DedupeIo {
    uint64_t files_opened = 0;
    uint64_t bytes_read = 0;
};

// 64-bit FNV-1a over the whole file. Error names the file and the cause.
Result<uint64_t> hash_file(const std::string& path, DedupeIo* io = nullptr);

// Whether both files hold the same bytes. Error names the file that failed and the cause.
Result<bool> files_equal(const std::string& first, const std::string& second,
                         DedupeIo* io = nullptr);

// FNV-1a step over a block of bytes.
uint64_t fnv1a_update(uint64_t hash, const unsigned char* data, size_t size);
inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Whether `a` lies inside `b` by whole path components (a path lies inside itself).
bool path_within(std::string_view a, std::string_view b);

}  // namespace zelvora::library
