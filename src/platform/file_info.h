// The attributes of files and the calls on an open file beside its reads: what a stat gives, the
// canonical form of a path, and the hints and moves of a descriptor's position. Each call is
// made once here; failures come back as the FileError of file.h, with the system's text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace zelvora::platform {

enum class FileKind { Regular, Directory, Link, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    uint32_t permissions = 0;  // the mode's permission bits, set-id and sticky bits included
    int64_t size = 0;
    int64_t modified_seconds = 0;  // since the Unix epoch, rounded down
    int64_t modified_ns = 0;       // the same time in nanoseconds
    int64_t changed_ns = 0;        // the last change of the file or its attributes, in nanoseconds
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
};

// The attributes of a path; with Links::Refuse, of a link itself rather than what it points at.
FileResult<FileInfo> file_info(const std::string& path, Links links = Links::Follow);
// The attributes of an open file.
FileResult<FileInfo> file_info(int fd);
// The attributes of the entry `name` of the open folder `dir`: of a link itself, never of what it
// points at.
FileResult<FileInfo> file_info_at(int dir, const std::string& name);

// Whether two attributes are of the same file.
inline bool same_file(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

// Opens any kind of file for reading, without waiting (a FIFO has no writer) and without making it
// the controlling terminal, following links. Error: the open's.
FileResult<FileDescriptor> open_for_reading(const std::string& path);
// The same, also giving the attributes of the open file. Errors: the open's and the attributes'.
FileResult<FileDescriptor> open_for_reading(const std::string& path, FileInfo& info);

// The absolute path without links, "." or ".." (the file must exist).
FileResult<std::string> canonical_path(const std::string& path);

// What the caller is about to do with a range of an open file (posix_fadvise); only a hint, whose
// refusal changes nothing that is read.
enum class Access { Random, Sequential, WillNeed, DontNeed };
// A `length` of 0 means up to the end of the file.
void advise_access(int fd, uint64_t offset, uint64_t length, Access access);

// Moves the descriptor's position to `offset` from the start.
FileResult<void> seek_to(int fd, uint64_t offset);

}  // namespace zelvora::platform
