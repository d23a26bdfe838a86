// The edit archive: one JSON record per finished image edit, in "xai-edit-archives".
#pragma once

#include "shared/records.h"
#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::editor {

// Writes the record, pretty-printed, to a new file named by the source stem and createdAt in the
// archive folder of the application-data folder. An existing file is never replaced: the next
// free name is taken.
Status archive_xai_edit(shell::App& app, XaiEditArchiveEntry entry);

}  // namespace zelvora::editor
