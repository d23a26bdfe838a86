// The edit archive: one JSON record per finished image edit, in "xai-edit-archives".
#pragma once

#include <cstddef>

#include "shared/records.h"
#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::editor {

// The largest record written. Pretty-printing indents every line by its depth, so an answer nested
// to the parser's limit can grow a few hundred times in the record; past this the edit fails with
// the serialisation text instead of building gigabytes in memory.
inline constexpr size_t kMaxArchiveRecordBytes = size_t{256} << 20;

// Writes the record, pretty-printed, to a new file named by the source stem and createdAt in the
// archive folder of the application-data folder. An existing file is never replaced: the next
// free name is taken.
Status archive_xai_edit(shell::App& app, XaiEditArchiveEntry entry);

}  // namespace zelvora::editor
