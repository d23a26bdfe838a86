/*
 * Wraps reads, renames, random bytes, CPU counting and sleeping for the rest of the program.
 * read_at() and read_fully() share the loop in fill() and differ only in the read they pass in.
 * fill() and random_bytes() go on after partial results and EINTR, while other errors end the call
 * with a FileError.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zelvora::platform {

namespace {

// Calls `read(out, wanted, done)` until `size` bytes are in or it reads nothing (the end).
template <class Read>
FileResult<size_t> fill(void* buffer, size_t size, Read read) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    while (filled < size) {
        // The count so far goes along for reads that need a position: if 60 of 100 bytes at offset
        // 1000 arrive, the next pread asks for 40 at 1060.
        const ssize_t got = read(out + filled, size - filled, filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error stay in the buffer, but their number is not reported.
            return file_error(errno);
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    return filled;
}

}  // namespace

FileResult<size_t> read_at(int fd, void* buffer, size_t size, uint64_t offset) {
    return fill(buffer, size, [&](unsigned char* out, size_t wanted, size_t done) {
        return ::pread(fd, out, wanted, static_cast<off_t>(offset + done));
    });
}

FileResult<size_t> read_fully(int fd, void* buffer, size_t size) {
    return fill(buffer, size, [&](unsigned char* out, size_t wanted, size_t) { return ::read(fd, out, wanted); });
}

FileResult<void> rename_no_replace(const std::string& source, const std::string& destination) {
    // RENAME_NOREPLACE makes the check and the rename one step; a separate test would let another
    // process take the name in between.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0)
        return file_error(errno);
    return {};
}

FileResult<void> random_bytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    while (filled < size) {
        // A large request may be cut short by a signal, so the loop asks for the remainder.
        const ssize_t got = ::getrandom(out + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return file_error(errno);
        }
        filled += static_cast<size_t>(got);
    }
    return {};
}

unsigned usable_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is larger than cpu_set_t; the count then comes from
    // the line at the end.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0) return static_cast<unsigned>(count);
    }
    // hardware_concurrency() may give 0 when the count is unknown, hence the lower bound of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void pause_thread(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace zelvora::platform
