// System calls that the rest of the program makes outside the whole-file reads and writes of
// file.h: positioned and sequential reads into a caller's buffer, random bytes, the number of
// CPUs the process may run on, and a pause of the calling thread. Each call is wrapped once here: interruptions (EINTR) and short
// reads are handled inside, and failures come back as the FileError of file.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace zelvora::platform {

// Reads up to `size` bytes at `offset` of the open file `fd`, going on after short reads and
// interruptions; gives the number read, which is less than `size` only at the end of the file.
// The file's position is left alone.
FileResult<size_t> read_at(int fd, void* buffer, size_t size, uint64_t offset);

// Reads up to `size` bytes from the current position of `fd`, going on after short reads and
// interruptions; gives the number read, less than `size` only at the end of the file.
FileResult<size_t> read_fully(int fd, void* buffer, size_t size);

// Gives `source` the name `destination` unless a file of that name exists (EEXIST). EINVAL,
// ENOSYS or EOPNOTSUPP: the file system offers no such rename.
FileResult<void> rename_no_replace(const std::string& source, const std::string& destination);

// Fills `buffer` with `size` bytes from the system's random source (waiting for it at start-up).
FileResult<void> random_bytes(void* buffer, size_t size);

// The CPUs this process may run on: its affinity mask where the system tells it (a `taskset`
// or a container's limit), else the machine's count; at least 1.
unsigned usable_cpu_count();

// Pauses the calling thread for `duration` (std::this_thread::sleep_for, whose nanosleep
// libstdc++ writes into the caller's code).
void pause_thread(std::chrono::milliseconds duration);

}  // namespace zelvora::platform
