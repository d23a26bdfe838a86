// Duplicate detection: files with identical content below the library folders are kept once;
// every other copy is moved into a folder the user chose and its records are removed. No file
// is ever deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/records.h"
#include "shared/result.h"
#include "storage/db.h"
#include "storage/images_table.h"
#include "storage/thumbnails_table.h"

namespace zelvora::shell {
class App;
}

namespace zelvora::library {

// Files take part when their size lies in [1, kMaxDuplicateFileSize].
inline constexpr uint64_t kMaxDuplicateFileSize = 104857600;
// Files are hashed and compared this many bytes at a time.
inline constexpr size_t kDuplicateChunkSize = 65536;

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// The job's error texts.
inline constexpr std::string_view kInvalidDuplicateDestination = "Invalid duplicate destination";
inline constexpr std::string_view kDuplicateDestinationOverlap = "重复项目录不能与资源路径重叠";

// What the job read from files; filled when the caller asks for it.
struct DedupeReadCounts {
    uint64_t files_opened = 0;
    uint64_t bytes_read = 0;
};

// Gives the connection the job works on, or the error that ends it.
using DatabaseOpener = std::function<Result<storage::Database>()>;

// The body of `deduplicate_resources`.
Result<DedupeSummary> run_duplicate_detection(shell::App& app, const std::vector<std::string>& paths,
                                              const std::string& destination_path);

// The same job with the database opened by `open`, which is called once, after all hashing.
// `threads`: how many threads read and hash the files; 0 takes a number that suits the machine.
// `before_moves`, when given, is called once the sets are made and the database is open, before
// the first file is compared again and moved.
Result<DedupeSummary> detect_duplicates(const std::vector<std::string>& paths,
                                        const std::string& destination_path,
                                        const DatabaseOpener& open, DedupeReadCounts* io = nullptr,
                                        size_t threads = 0, const std::function<void()>& before_moves = {});

// ---- shared with extension repair -----------------------------------------------------------

// The deletion of one file's records, from `images` and then from `image_thumbnails`, keyed by
// the path as text; the statements are prepared on first use and kept. Each error carries its
// prefix.
class RecordRemoval {
public:
    RecordRemoval(storage::Database& db, std::string_view images_error, std::string_view thumbnails_error)
        : db_(db), images_error_(images_error), thumbnails_error_(thumbnails_error), images_(db), thumbnails_(db) {}

    Status remove(const std::string& path);

    // Whether the records can be removed at all: an immediate transaction is begun and rolled back,
    // once, so that a job finds a read-only, damaged or locked database before it changes a
    // file. The error carries the prefix of the `images` deletion.
    Status check_writable();

private:
    storage::Database& db_;
    std::string_view images_error_;
    std::string_view thumbnails_error_;
    storage::ImageDeletion images_;
    storage::ThumbnailDeletion thumbnails_;
    bool writable_ = false;
};

// ---- the pieces of the job ---------------------------------------------------------------------

// FNV-1a step over a block of bytes.
uint64_t fnv1a_update(uint64_t hash, const unsigned char* data, size_t size);

// 64-bit FNV-1a over the whole file. Only a regular file is read, opened without waiting, and no
// further than the size it has when opened; `size`, when given, is the size measured before, and
// a file that no longer has it is not read. Errors: "Failed to open <path>: <cause>",
// "Failed to read <path>: <cause>".
Result<uint64_t> hash_file(const std::string& path, DedupeReadCounts* io = nullptr,
                           std::optional<uint64_t> size = std::nullopt);

// Whether both files hold the same bytes; stops at the first chunk that differs. Files of one
// size larger than two chunks are compared by their first chunk, their last chunk, then the
// chunks in between. Files are opened and read as by hash_file. Errors as hash_file's, naming
// the file that failed.
Result<bool> files_equal(const std::string& first, const std::string& second, DedupeReadCounts* io = nullptr,
                         std::optional<uint64_t> size = std::nullopt);

}  // namespace zelvora::library
