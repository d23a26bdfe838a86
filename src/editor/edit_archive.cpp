/*
 * Serialises one image edit to JSON under a size cap and writes it to a new file; the text is
 * complete before the file is created, so a record over the cap leaves at most an empty folder
 * behind.
 */
#include "editor/edit_archive.h"

#include <filesystem>
#include <system_error>

#include "editor/generated_content.h"
#include "shared/records_json.h"
#include "shared/result.h"
#include "storage/db.h"
#include "storage/paths.h"

namespace zelvora::editor {

Status archive_xai_edit(shell::App& app, XaiEditArchiveEntry entry) {
    auto app_dir = TRY(storage::resolve_app_data_dir(app));
    std::string folder = app_dir + "/xai-edit-archives";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to create archive directory: " + ec.message());
    // A source "/a/cat.png" with createdAt 1700 gives "cat-1700.json"; a source with no usable
    // last component gives "image-1700.json".
    std::string name = source_stem(entry.sourcePath) + "-" + std::to_string(entry.createdAt) + ".json";
    // The writer repairs text that is not UTF-8; only the size can stop it.
    auto text = serialize_xai_edit_archive_entry_within(entry, kMaxArchiveRecordBytes);
    if (!text) {
        return fail("Failed to serialize archive: the record is larger than " +
                    std::to_string(kMaxArchiveRecordBytes >> 20) + " MiB");
    }
    auto written = storage::create_file_at_free_name(folder, name, *text);
    if (!written) return fail("Failed to write archive: " + written.error());
    return {};
}

}  // namespace zelvora::editor
