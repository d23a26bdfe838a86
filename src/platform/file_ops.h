// The single changes to a file or an entry of a folder beside file.h's whole-file writes: removing
// an entry, making a folder of a free name, setting a mode, flushing a file. Each call is made
// once here; failures come back as the FileError of file.h, with the system's text.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/file.h"

namespace zelvora::platform {

enum class EntryKind { File, Folder };
// Removes the entry `name` of the open folder `dir`: anything but a folder (File; a link goes, not
// what it points at), or an empty folder (Folder).
FileResult<void> remove_entry_at(int dir, const std::string& name, EntryKind kind);

// Makes a new folder, private to the user, named `prefix` and six random characters; gives its
// path.
FileResult<std::string> make_unique_folder(const std::string& prefix);

// Sets the permission bits of the open file or folder `fd`.
FileResult<void> set_mode(int fd, mode_t mode);

// Flushes the content of the open file `fd` to its disk.
FileResult<void> sync_file(int fd);

}  // namespace zelvora::platform
