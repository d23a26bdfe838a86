// The reading of a duplicate search's files: one file opened for the search's reads with what it
// was when opened, the quick hash of a chunk, and the hash or byte comparison of whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "library/duplicates.h"
#include "platform/file.h"
#include "platform/file_info.h"
#include "shared/result.h"

namespace zelvora::library {

// What a file is: its device and inode, its size, and the times of its last modification and of
// its last change (of its bytes or of its inode), in nanoseconds. A write(2) changes the times,
// and a program that sets the modification time back changes the change time all the same; a
// write through a shared mapping need not, so bytes are never trusted by this alone.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const platform::FileInfo& info);

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens without waiting (a FIFO put in place of the file has no writer) and takes only a
    // regular file, read no further than its size: as measured now, which must be `expected` when
    // the caller measured it before.
    Status open(const std::string& path, DedupeReadCounts* io, std::optional<uint64_t> expected = std::nullopt);

    // Tells the kernel how the file will be read (posix_fadvise); only a hint, so a failure is
    // of no concern.
    void advise(platform::Access access, uint64_t offset = 0, uint64_t length = 0);

    // Moves the reading position to `offset` and reads no further than `end`; both lie within
    // the size measured at the open.
    Status seek(const std::string& path, uint64_t offset, uint64_t end);

    // Whether the file is still what it was when it was opened, and `path` still names it (not
    // another file put in its place, nor a link).
    bool unchanged_under(const std::string& path) const;

    // The bytes left to read; just after the open, the file's size.
    uint64_t remaining() const { return remaining_; }

    // Fills `buffer` as far as the file goes; 0 only at the end of the file.
    Result<size_t> read_chunk(const std::string& path, unsigned char* buffer, DedupeReadCounts* io);

    // Fills `buffer` with the `length` bytes at `offset`, as far as the file goes; fewer only at
    // the end of the file. The reading position stays where it was.
    Result<size_t> read_at(const std::string& path, unsigned char* buffer, uint64_t offset, size_t length,
                           DedupeReadCounts* io);

private:
    // Reads up to `wanted` bytes into `buffer`, from the reading position or, with `offset`, from
    // there without moving it; fewer only at the end of the file.
    Result<size_t> fill(const std::string& path, unsigned char* buffer, size_t wanted,
                        std::optional<uint64_t> offset, DedupeReadCounts* io);

    platform::FileDescriptor fd_;
    uint64_t remaining_ = 0;
    FileIdentity identity_;
};

// Whether the two files, just opened, hold the same bytes, read as files_equal reads them;
// `first` and `second` name them in errors.
Result<bool> compare_open_files(InputFile& a, const std::string& first, InputFile& b, const std::string& second,
                                DedupeReadCounts* io);

// A quick hash of a chunk, to split a size group before any file is read whole; a collision
// costs only more reading, since files are still hashed whole and compared byte for byte.
uint64_t chunk_hash(uint64_t seed, const unsigned char* data, size_t size);

// One step of a hash over a file's chunks.
using HashStep = uint64_t (*)(uint64_t hash, const unsigned char* data, size_t size);

// A hash of the whole file, chunk by chunk, read as hash_file reads.
Result<uint64_t> hash_whole_file(const std::string& path, DedupeReadCounts* io, std::optional<uint64_t> size,
                                 uint64_t hash, HashStep step);

}  // namespace zelvora::library
