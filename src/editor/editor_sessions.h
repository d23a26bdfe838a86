// The editor's conversation on disk: "editor-sessions/meta.json" names the current conversation,
// and each conversation's folder holds its messages in segment files of at most 100 user
// messages each (segment-00000.json, segment-00001.json, ...).
//
// A save is all or nothing: the new folder is built beside the live one and swapped in with one
// rename, and saves run one at a time under a lock file in "editor-sessions". A load reads the
// segments of one folder through one open descriptor, and reads no stored file that is not a
// regular file or is larger than kMaxEditorSessionFileBytes. No entry inside "editor-sessions" is
// followed when it is a link, and none is waited on: whatever is planted under a name of the store
// (a link, a FIFO, a device) answers at once, and nothing outside the store is read, moved or
// removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/records.h"
#include "shared/result.h"
#include "shell/app.h"

namespace zelvora::editor {

// The largest "meta.json" or segment file a load reads; a save refuses to write a larger one.
// A segment of 100 user messages with their answers takes some hundred KiB.
inline constexpr uint64_t kMaxEditorSessionFileBytes = 8ull << 20;

// "segment-" + the index padded to five digits + ".json".
std::string segment_file_name(uint64_t index);

// The messages split into segments: a new one begins at a "user" message once the current one
// holds 100 of them.
std::vector<std::vector<EditorSessionMessage>> split_into_segments(std::vector<EditorSessionMessage> messages);

Result<EditorSession> load_editor_session(shell::App& app);
Status save_editor_session(shell::App& app, const std::string& session_id,
                           std::vector<EditorSessionMessage> messages);

}  // namespace zelvora::editor
