// Byte sources for the media probes: an open file read by offset, or a buffer in memory.
//
// Every probe reads through a ByteSource, so that the parsers run the same on a file and on a
// fuzzer's bytes, and so that the bytes a probe reads can be counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_info.h"
#include "shared/result.h"

namespace zelvora::library {

// Saturating arithmetic on sizes and offsets: a sum that would overflow gives the largest value.
constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}
constexpr uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to out.size() bytes at the offset. Gives the number read (0 at the end), or the
    // operating system's error text. Interrupted reads are repeated.
    virtual Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
    // The length of the source, or an error text.
    virtual Result<uint64_t> length() = 0;
};

// Bytes and read calls made by the file sources of the current thread, for the benchmarks.
struct ProbeReadStats {
    uint64_t bytes = 0;
    uint64_t reads = 0;
    uint64_t opens = 0;
};
ProbeReadStats& probe_read_stats();

// An open regular file. Opening never blocks: a FIFO or device is refused after the open. The
// length is the one the open found (a file that grows later reads on past it).
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    ~FileSource() override;

    // Opens a regular file for reading, following links. The error is the bare cause text.
    // The probes read headers here and there, so random access is advised: a cold cache then
    // reads the pages asked for, not a readahead window around each of them.
    static Result<FileSource> open(const std::string& path);
    // The same, also giving the attributes of the open file.
    static Result<FileSource> open(const std::string& path, platform::FileInfo& attributes);

    Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override;
    Result<uint64_t> length() override;
    void close();

    // Asks the kernel to start reading the range into the cache, without waiting for it
    // (posix_fadvise WILLNEED); only a hint.
    void read_ahead(uint64_t offset, uint64_t length);

private:
    FileSource(int fd, uint64_t length) : fd_(fd), length_(length) {}
    platform::FileDescriptor fd_;
    uint64_t length_ = 0;  // as the open found it
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override;
    Result<uint64_t> length() override { return bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
};

// Fills `out` from the offset; an end of file before it is full is an error.
Status read_file_range(ByteSource& file, uint64_t offset, std::span<uint8_t> out);
// The same into a new buffer of `length` bytes.
Result<std::vector<uint8_t>> read_file_range(ByteSource& file, uint64_t offset, size_t length);

// Reads from the offset until `max` bytes or the end of the source, whichever comes first.
Result<std::vector<uint8_t>> read_up_to(ByteSource& file, uint64_t offset, size_t max);

// Big- and little-endian numbers from bytes known to be in range.
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be24(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t be64(const uint8_t* p) {
    return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4);
}
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le24(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}
inline uint32_t le32(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace zelvora::library
