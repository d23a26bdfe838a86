#include "library/media_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"

namespace zelvora::library {

ProbeReadStats& probe_read_stats() {
    thread_local ProbeReadStats stats;
    return stats;
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(std::move(other.fd_)), length_(other.length_) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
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
    struct stat st;
    return open(path, st);
}

Result<FileSource> FileSource::open(const std::string& path, struct ::stat& st) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Reads of a regular file
    // ignore the flag, so it stays.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(std::strerror(errno));
    probe_read_stats().opens += 1;
    FileSource file(fd, 0);
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    file.length_ = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    // Only a hint: a failure changes nothing that is read.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return file;
}

Result<size_t> FileSource::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (!fd_) return fail(std::strerror(EBADF));
    if (out.empty()) return size_t{0};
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
    (void)::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

Result<uint64_t> FileSource::length() {
    if (!fd_) return fail(std::strerror(EBADF));
    return length_;
}

Result<size_t> MemorySource::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (offset >= bytes_.size()) return size_t{0};
    size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

Status read_file_range(ByteSource& file, uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = file.read_at(sat_add(offset, done), out.subspan(done));
        if (!n) return fail(n.error());
        if (*n == 0) return fail("failed to fill whole buffer");
        done += *n;
    }
    return {};
}

Result<std::vector<uint8_t>> read_file_range(ByteSource& file, uint64_t offset, size_t length) {
    std::vector<uint8_t> buf(length);
    auto r = read_file_range(file, offset, std::span<uint8_t>(buf));
    if (!r) return fail(r.error());
    return buf;
}

Result<std::vector<uint8_t>> read_up_to(ByteSource& file, uint64_t offset, size_t max) {
    // The length is only a hint for the buffer; the reads decide where the data ends.
    size_t cap = max;
    if (auto len = file.length(); len && *len < sat_add(offset, max)) {
        cap = static_cast<size_t>(sat_sub(*len, offset));
    }
    std::vector<uint8_t> buf(cap);
    size_t done = 0;
    while (done < cap) {
        auto n = file.read_at(sat_add(offset, done), std::span<uint8_t>(buf).subspan(done));
        if (!n) return fail(n.error());
        if (*n == 0) break;
        done += *n;
    }
    buf.resize(done);
    return buf;
}

}  // namespace zelvora::library
