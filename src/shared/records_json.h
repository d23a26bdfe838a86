// JSON forms of the records: compact writers for replies, pretty writers for record files, and
// strict readers.
//
// Writers put every key in declaration order, write an empty optional as null, and never fail:
// text that is not valid UTF-8 is written with U+FFFD in place of each byte that does not begin
// a valid sequence. Strings carry only the escapes JSON requires (control characters as \b \t \n
// \f \r or \u00xx in lower case); "/" and everything above U+007F are written as they are. A JSON
// value from outside (nlohmann::json) is written with its object keys in ascending byte order.
//
// Readers accept a record as an object (keys in any order, unknown keys skipped) or as an array of
// all its fields in declaration order. A missing required key, a wrong JSON type, an integer
// outside its field's range (fractions and exponents are never integers) or an array of the wrong
// length fails the whole read. There are two regimes:
//  - file text (`..._from_json`): exactly one document, only blanks, tabs, line feeds and
//    carriage returns around it; members are taken in document order, and a known key that
//    occurs twice fails the read;
//  - parsed values (`..._from_value`): the argument objects as the command bridge parsed them,
//    where each key occurs once and members are visited in ascending byte order of their keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/records.h"
#include "shared/result.h"

// An empty optional is written as null.
template <class T>
struct nlohmann::adl_serializer<std::optional<T>> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const std::optional<T>& value) {
        if (value) {
            j = *value;
        } else {
            j = nullptr;
        }
    }
};

namespace zelvora {

// ---- compact writers (replies) ----------------------------------------------------------------

std::string serialize_image_cursor(const ImageCursor& cursor);
std::string serialize_media_item(const MediaItem& item);
std::string serialize_reference_image(const ReferenceImage& image);
std::string serialize_image_page(const ImagePage& page);
std::string serialize_settings_snapshot(const SettingsSnapshot& snapshot);
std::string serialize_grid_preferences(const GridPreferences& preferences);
std::string serialize_startup_settings(const StartupSettings& settings);
std::string serialize_saved_source_paths(const SavedSourcePaths& saved);
std::string serialize_scan_summary(const ScanSummary& summary);
std::string serialize_dedupe_summary(const DedupeSummary& summary);
std::string serialize_repair_summary(const RepairSummary& summary);
std::string serialize_thumbnail_progress(const ThumbnailProgress& progress);
std::string serialize_xai_key_status(const XaiKeyStatus& status);
std::string serialize_xai_edit_result(const XaiEditResult& result);
std::string serialize_saved_image_path(const SavedImagePath& saved);
std::string serialize_update_info(const UpdateInfo& info);

// ---- editor conversation and edit archive ---------------------------------------------------------

// Pretty (two-space indent, no line break at the end): the record files.
std::string serialize_editor_session_meta(const EditorSessionMeta& meta);
std::string serialize_editor_session_segment(const EditorSessionSegment& segment);
std::string serialize_xai_edit_archive_entry(const XaiEditArchiveEntry& entry);
// The same text, or nothing when it would be longer than `cap` bytes: the writer stops at the cap.
std::optional<std::string> serialize_xai_edit_archive_entry_within(const XaiEditArchiveEntry& entry, size_t cap);
std::string serialize_editor_session_message(const EditorSessionMessage& message);
std::string serialize_editor_session_attachment(const EditorSessionAttachment& attachment);

// Compact: the reply of load_editor_session and what it holds.
std::string serialize_editor_session(const EditorSession& session);
std::string serialize_editor_session_message_compact(const EditorSessionMessage& message);
std::string serialize_editor_session_attachment_compact(const EditorSessionAttachment& attachment);

// ---- general writing ------------------------------------------------------------------------------

// A JSON value as text, compact or pretty (the record files' form), objects in their stored order.
// Anything with a JSON form converts: a record, a list of records, text, a value from outside.
std::string write_json(nlohmann::ordered_json value);
std::string write_json_pretty(nlohmann::ordered_json value);

// The records' JSON values, for nlohmann's conversions: keys in declaration order.
void to_json(nlohmann::ordered_json& j, const ImageCursor& v);
void to_json(nlohmann::ordered_json& j, const MediaItem& v);
void to_json(nlohmann::ordered_json& j, const ReferenceImage& v);
void to_json(nlohmann::ordered_json& j, const ImagePage& v);
void to_json(nlohmann::ordered_json& j, const SettingsSnapshot& v);
void to_json(nlohmann::ordered_json& j, const GridPreferences& v);
void to_json(nlohmann::ordered_json& j, const StartupSettings& v);
void to_json(nlohmann::ordered_json& j, const SavedSourcePaths& v);
void to_json(nlohmann::ordered_json& j, const ScanSummary& v);
void to_json(nlohmann::ordered_json& j, const DedupeSummary& v);
void to_json(nlohmann::ordered_json& j, const RepairSummary& v);
void to_json(nlohmann::ordered_json& j, const ThumbnailProgress& v);
void to_json(nlohmann::ordered_json& j, const XaiKeyStatus& v);
void to_json(nlohmann::ordered_json& j, const XaiEditResult& v);
void to_json(nlohmann::ordered_json& j, const SavedImagePath& v);
void to_json(nlohmann::ordered_json& j, const UpdateInfo& v);
void to_json(nlohmann::ordered_json& j, const EditorSessionAttachment& v);
void to_json(nlohmann::ordered_json& j, const EditorSessionMessage& v);
void to_json(nlohmann::ordered_json& j, const EditorSession& v);
void to_json(nlohmann::ordered_json& j, const EditorSessionMeta& v);
void to_json(nlohmann::ordered_json& j, const EditorSessionSegment& v);
void to_json(nlohmann::ordered_json& j, const XaiEditArchiveEntry& v);

// ---- readers ----------------------------------------------------------------------------------------

// An ImageCursor from an object {"modified", "path"} or an array [modified, path].
// Expectation texts: "struct ImageCursor", "struct ImageCursor with 2 elements".
Result<ImageCursor> image_cursor_from_value(const nlohmann::json& value);

// From a file's text.
Result<EditorSessionMeta> editor_session_meta_from_json(std::string_view text);
Result<EditorSessionSegment> editor_session_segment_from_json(std::string_view text);
Result<EditorSessionMessage> editor_session_message_from_json(std::string_view text);
Result<EditorSessionAttachment> editor_session_attachment_from_json(std::string_view text);
Result<std::vector<EditorSessionMessage>> read_message_list_from_json(std::string_view text);
Result<std::vector<EditorSessionAttachment>> read_attachment_list_from_json(std::string_view text);

// From parsed command arguments.
Result<EditorSessionMessage> editor_session_message_from_value(const nlohmann::json& value);
Result<EditorSessionAttachment> editor_session_attachment_from_value(const nlohmann::json& value);
Result<std::vector<EditorSessionMessage>> read_message_list_from_value(const nlohmann::json& value);
Result<std::vector<EditorSessionAttachment>> read_attachment_list_from_value(
    const nlohmann::json& value);
Result<XaiEditArchiveEntry> xai_edit_archive_entry_from_value(const nlohmann::json& value);

// Strict readers of one JSON value, shared with the command argument reader. The errors are the
// reason texts, e.g. "invalid type: floating point `2.5`, expected u32" or
// "invalid value: integer `256`, expected u8".
Result<bool> bool_from_value(const nlohmann::json& value);
Result<std::string> string_from_value(const nlohmann::json& value);
Result<int64_t> i64_from_value(const nlohmann::json& value);
Result<uint64_t> u64_from_value(const nlohmann::json& value);
Result<uint32_t> u32_from_value(const nlohmann::json& value);
Result<uint8_t> u8_from_value(const nlohmann::json& value);
Result<std::vector<std::string>> string_list_from_value(const nlohmann::json& value);

}  // namespace zelvora
