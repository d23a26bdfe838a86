/*
 * Reads bytes by offset from an open file or a memory buffer, and builds whole-range readers on
 * top. One read_at may give fewer bytes than asked, so read_file_range and read_up_to call it
 * again until their buffer is full or a read gives 0. The first treats that 0 as an error, the
 * second as the end of the data. File opens and reads that succeed are added to per-thread
 * counters; memory reads are not counted.
 */
#include "library/media_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace zelvora::library {

ProbeReadStats& probe_read_stats() {
    thread_local ProbeReadStats stats;
    return stats;
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(std::move(other.fd_)), length_(other.length_) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
    // Without this check, assigning an object to itself would close its own descriptor before
    // moving it.
    if (this != &other) {
        close();
        fd_ = std::move(other.fd_);
        length_ = other.length_;
    }
    return *this;
}

FileSource::~FileSource() { close(); }

void FileSource::close() {
    fd_.reset();
}

Result<FileSource> FileSource::open(const std::string& path) {
    platform::FileInfo info;
    return open(path, info);
}

Result<FileSource> FileSource::open(const std::string& path, platform::FileInfo& info) {
    // The open never waits for a FIFO's writer. Reads of a regular file ignore that, so it stays.
    auto fd = platform::open_for_reading(path, info);
    if (!fd) return fail(fd.error().message);
    // Counted before the kind check, so a file refused for its kind still counts as an open.
    probe_read_stats().opens += 1;
    if (info.kind != platform::FileKind::Regular) return fail("not a regular file");
    // A negative size becomes 0; cast directly, -1 would turn into the largest uint64_t.
    FileSource file(fd->release(), info.size < 0 ? 0 : static_cast<uint64_t>(info.size));
    // Only a hint: a failure changes nothing that is read.
    platform::advise_access(file.fd_.get(), 0, 0, platform::Access::Random);
    return file;
}

Result<size_t> FileSource::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (!fd_) return fail(platform::errno_text(EBADF));
    if (out.empty()) return size_t{0};
    // An offset that off_t cannot hold reads as the end of the data, not as an error. Sums that
    // sat_add capped end up here.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return size_t{0};
    auto n = platform::read_at(fd_.get(), out.data(), out.size(), offset);
    if (!n) return fail(n.error().message);
    auto& stats = probe_read_stats();
    stats.bytes += *n;
    stats.reads += 1;
    return *n;
}

void FileSource::read_ahead(uint64_t offset, uint64_t length) {
    if (!fd_ || length == 0) return;
    platform::advise_access(fd_.get(), offset, length, platform::Access::WillNeed);
}

Result<uint64_t> FileSource::length() {
    if (!fd_) return fail(platform::errno_text(EBADF));
    return length_;
}

Result<size_t> MemorySource::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (offset >= bytes_.size()) return size_t{0};
    // The check above keeps the subtraction from wrapping. With 10 bytes, offset 8 and room for 4,
    // this copies 2.
    size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

Status read_file_range(ByteSource& file, uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = TRY(file.read_at(sat_add(offset, done), out.subspan(done)));
        if (n == 0) return fail("failed to fill whole buffer");
        done += n;
    }
    return {};
}

Result<std::vector<uint8_t>> read_file_range(ByteSource& file, uint64_t offset, size_t length) {
    std::vector<uint8_t> buf(length);
    TRY(read_file_range(file, offset, std::span<uint8_t>(buf)));
    return buf;
}

Result<std::vector<uint8_t>> read_up_to(ByteSource& file, uint64_t offset, size_t max) {
    // The length is only a hint for the buffer; the reads decide where the data ends.
    size_t cap = max;
    // With length 100, offset 90 and max 64, 100 is below 154 and the buffer gets 10 bytes. An
    // offset past the length gives 0, so nothing is read and the result is empty.
    if (auto len = file.length(); len && *len < sat_add(offset, max)) {
        cap = static_cast<size_t>(sat_sub(*len, offset));
    }
    std::vector<uint8_t> buf(cap);
    size_t done = 0;
    while (done < cap) {
        auto n = TRY(file.read_at(sat_add(offset, done), std::span<uint8_t>(buf).subspan(done)));
        if (n == 0) break;
        done += n;
    }
    // Cuts off the zero-filled tail when the source ended early, so that callers see only bytes
    // really read.
    buf.resize(done);
    return buf;
}

}  // namespace zelvora::library
