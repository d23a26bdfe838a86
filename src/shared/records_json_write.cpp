/*
 * Turns the program's record structs into JSON text. A record passed to a serialize function
 * converts implicitly to an ordered_json through the to_json overload for its type, and the
 * library uses the same overloads for records nested inside it. The resulting tree is then
 * repaired in place and written out, either compact or with an indent of two. One variant writes
 * through an output sink with a byte limit and gives no text when the limit would be passed. No
 * state is kept between calls.
 */
#include "shared/records_json.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "shared/text.h"

namespace zelvora {

using nlohmann::ordered_json;

// The library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the record types. ordered_json keeps insertion order, so the order of the pairs in
// each list is the order of the keys in the text.
void to_json(ordered_json& j, const ImageCursor& c) { j = {{"modified", c.modified}, {"path", c.path}}; }

// The key strings are the written format and are independent of the C++ member names: renaming a
// member leaves the output alone, while changing a string changes it. Keys are listed
// unconditionally, so an empty string still appears as "".
void to_json(ordered_json& j, const MediaItem& m) {
    j = {{"path", m.path},
         {"displayPath", m.displayPath},
         {"mediaType", m.mediaType},
         {"width", m.width},
         {"height", m.height},
         {"modified", m.modified},
         {"size", m.size}};
}

void to_json(ordered_json& j, const ReferenceImage& r) { j = {{"path", r.path}, {"dataUri", r.dataUri}}; }

void to_json(ordered_json& j, const ImagePage& p) { j = {{"items", p.items}, {"nextCursor", p.nextCursor}}; }

void to_json(ordered_json& j, const SettingsSnapshot& s) {
    j = {{"platform", s.platform},
         {"paths", s.paths},
         {"imageCount", s.imageCount},
         {"dbPath", s.dbPath},
         {"generatedContentDir", s.generatedContentDir},
         {"appVersion", s.appVersion},
         {"thumbnailEnabled", s.thumbnailEnabled},
         {"thumbnailDir", s.thumbnailDir},
         {"xaiKey", s.xaiKey},
         {"zelvoraMode", s.zelvoraMode},
         {"zelvoraHasGap", s.zelvoraHasGap},
         {"zelvoraTheme", s.zelvoraTheme},
         {"minColumnWidth", s.minColumnWidth},
         {"windowsCloseBehavior", s.windowsCloseBehavior},
         {"windowsStartupEnabled", s.windowsStartupEnabled},
         {"windowsStartupDesktopBackground", s.windowsStartupDesktopBackground}};
}

void to_json(ordered_json& j, const GridPreferences& p) {
    j = {{"hasGap", p.hasGap}, {"theme", p.theme}, {"minColumnWidth", p.minColumnWidth}};
}

void to_json(ordered_json& j, const StartupSettings& s) {
    j = {{"startupEnabled", s.startupEnabled}, {"startupDesktopBackground", s.startupDesktopBackground}};
}

void to_json(ordered_json& j, const SavedSourcePaths& s) { j = {{"paths", s.paths}, {"changed", s.changed}}; }

void to_json(ordered_json& j, const ScanSummary& s) {
    j = {{"indexed", s.indexed}, {"skipped", s.skipped}, {"removed", s.removed}, {"total", s.total}};
}

void to_json(ordered_json& j, const DedupeSummary& s) {
    j = {{"checked", s.checked},
         {"duplicates", s.duplicates},
         {"moved", s.moved},
         {"skipped", s.skipped},
         {"total", s.total},
         {"maxFileSize", s.maxFileSize}};
}

void to_json(ordered_json& j, const RepairSummary& s) {
    j = {{"repaired", s.repaired}, {"skipped", s.skipped}, {"total", s.total}};
}

void to_json(ordered_json& j, const ThumbnailProgress& p) {
    j = {{"running", p.running},
         {"stage", p.stage},
         {"processed", p.processed},
         {"total", p.total},
         {"generated", p.generated},
         {"skipped", p.skipped},
         {"message", p.message},
         {"error", p.error}};
}

// The double braces matter with a single pair: an outer list holding one name and value becomes
// the object {"configured":true}, whereas single braces would become the array
// ["configured",true].
void to_json(ordered_json& j, const XaiKeyStatus& s) { j = {{"configured", s.configured}}; }

void to_json(ordered_json& j, const XaiEditResult& r) {
    j = {{"path", r.path}, {"paths", r.paths}, {"response", r.response}};
}

void to_json(ordered_json& j, const SavedImagePath& s) { j = {{"path", s.path}}; }

void to_json(ordered_json& j, const UpdateInfo& u) {
    j = {{"available", u.available},
         {"currentVersion", u.currentVersion},
         {"version", u.version},
         {"date", u.date},
         {"body", u.body}};
}

void to_json(ordered_json& j, const EditorSessionAttachment& a) {
    j = {{"path", a.path}, {"label", a.label}};
}

void to_json(ordered_json& j, const EditorSessionMessage& m) {
    j = {{"id", m.id},
         {"role", m.role},
         {"content", m.content},
         {"attachments", m.attachments},
         {"tone", m.tone},
         {"aspectRatio", m.aspectRatio},
         {"resolution", m.resolution},
         {"imageCount", m.imageCount}};
}

void to_json(ordered_json& j, const EditorSession& s) {
    j = {{"sessionId", s.sessionId}, {"messages", s.messages}};
}

void to_json(ordered_json& j, const EditorSessionMeta& m) {
    j = {{"currentSessionId", m.currentSessionId}, {"updatedAt", m.updatedAt}};
}

void to_json(ordered_json& j, const EditorSessionSegment& s) {
    j = {{"sessionId", s.sessionId},
         {"segmentIndex", s.segmentIndex},
         {"messages", s.messages},
         {"createdAt", s.createdAt},
         {"updatedAt", s.updatedAt}};
}

// The single outputPath and the outputPaths list are both written as they stand in the record;
// neither is derived from the other here.
void to_json(ordered_json& j, const XaiEditArchiveEntry& e) {
    j = {{"sourcePath", e.sourcePath},
         {"sourceLabel", e.sourceLabel},
         {"prompt", e.prompt},
         {"aspectRatio", e.aspectRatio},
         {"resolution", e.resolution},
         {"imageCount", e.imageCount},
         {"outputPath", e.outputPath},
         {"outputPaths", e.outputPaths},
         {"response", e.response},
         {"createdAt", e.createdAt}};
}

namespace {

// Makes every part of the value writable the way the program has always written it. Text that is
// not valid UTF-8 gets U+FFFD for each byte that does not begin a valid sequence, as wherever a
// path becomes text (sanitize_utf8): such text in a record is a path or a name from the file
// system (a parsed answer or argument is valid UTF-8 already), and the library's replacement
// alone would give a cut-off sequence a single U+FFFD, so that a reply or file would no longer
// match the same path made text elsewhere. A
// value that a failed parse left discarded is written as null, not as the library's
// "<discarded>", which is no JSON.
void repair(ordered_json& value) {
    // Numbers, booleans and null need no work and fall through to the default.
    switch (value.type()) {
        case ordered_json::value_t::string: {
            auto& text = value.get_ref<std::string&>();
            // The check comes first so that valid text is not rebuilt. For the bytes E2 82 41,
            // decoding fails at E2 and again at 82, so sanitize_utf8 gives two U+FFFD and then
            // "A".
            if (!is_valid_utf8(text)) text = sanitize_utf8(text);
            break;
        }
        case ordered_json::value_t::array:
        case ordered_json::value_t::object:
            // Iterating by reference changes the elements in place, and the recursion goes as deep
            // as the value is nested. For an object the loop visits the values, not the keys.
            for (auto& element : value) repair(element);
            break;
        case ordered_json::value_t::discarded: value = nullptr; break;
        default: break;
    }
}

// The library's writer: compact (indent -1) or two blanks a level, UTF-8 kept as it is, and the
// replacement handler so that nothing can make it throw (a key from outside is not repaired).
std::string dump(ordered_json value, int indent) {
    // The value is a by-value parameter, so the repair changes this function's own copy and not
    // the caller's. It has to run before the writer, whose handler would otherwise replace the
    // ill-formed text by its own rule.
    repair(value);
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// Collects the writer's output and stops it once the text would pass `cap` bytes, so that a
// record too large for its file is never built whole in memory.
class CappedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    // Thrown to leave the library's serializer in the middle of a value; dump_pretty_within
    // catches it, so it does not reach callers.
    struct Full {};
    // The string is held by reference and must outlive this object. It must also start no longer
    // than cap, because make_room relies on that.
    CappedOutput(std::string& out, size_t cap) : out_(out), cap_(cap) {}
    void write_character(char c) override {
        // Room is checked before anything is appended, so a refused write leaves the string as it
        // was.
        make_room(1);
        out_.push_back(c);
    }
    void write_characters(const char* s, std::size_t length) override {
        make_room(length);
        out_.append(s, length);
    }

private:
    void make_room(size_t n) {
        // The size never exceeds the cap, so the subtraction cannot wrap, while adding n to the
        // size could overflow. With a cap of 10 and 8 bytes held, 2 more fit exactly and 3 throw.
        if (n > cap_ - out_.size()) throw Full{};
    }
    std::string& out_;
    size_t cap_;
};

// Gives the same text as write_json_pretty when that fits in cap bytes, and nullopt otherwise. The
// cap counts output bytes, including indentation, escapes and replacement characters. The JSON
// tree itself is still held in full; the limit applies to the text.
std::optional<std::string> dump_pretty_within(ordered_json value, size_t cap) {
    repair(value);
    std::string out;
    // The first reservation stays within a cap smaller than 128; longer text grows the string as
    // it is written.
    out.reserve(std::min<size_t>(128, cap));
    try {
        // The serializer is used directly because the library's own dump returns a finished string
        // and takes no sink. It belongs to the library's internal detail namespace, so check this
        // call when the library is upgraded.
        nlohmann::detail::serializer<ordered_json> writer(std::make_shared<CappedOutput>(out, cap), ' ',
                                                           ordered_json::error_handler_t::replace);
        // The arguments are pretty printing on, ASCII escaping off and two blanks a level. They
        // must match what dump does with an indent of 2, or the capped and uncapped texts would
        // differ.
        writer.dump(value, true, false, 2);
    } catch (const CappedOutput::Full&) {
        // The partial text in out is dropped, so a caller never receives cut-off JSON.
        return std::nullopt;
    }
    return out;
}

}  // namespace

// Taking an ordered_json by value lets a record convert straight into the parameter, which is then
// moved on without a second copy of the tree.
std::string write_json(ordered_json value) { return dump(std::move(value), -1); }
std::string write_json_pretty(ordered_json value) { return dump(std::move(value), 2); }

std::string serialize_image_cursor(const ImageCursor& v) { return write_json(v); }
std::string serialize_media_item(const MediaItem& v) { return write_json(v); }
std::string serialize_reference_image(const ReferenceImage& v) { return write_json(v); }
std::string serialize_image_page(const ImagePage& v) { return write_json(v); }
std::string serialize_settings_snapshot(const SettingsSnapshot& v) { return write_json(v); }
std::string serialize_grid_preferences(const GridPreferences& v) { return write_json(v); }
std::string serialize_startup_settings(const StartupSettings& v) { return write_json(v); }
std::string serialize_saved_source_paths(const SavedSourcePaths& v) { return write_json(v); }
std::string serialize_scan_summary(const ScanSummary& v) { return write_json(v); }
std::string serialize_dedupe_summary(const DedupeSummary& v) { return write_json(v); }
std::string serialize_repair_summary(const RepairSummary& v) { return write_json(v); }
std::string serialize_thumbnail_progress(const ThumbnailProgress& v) { return write_json(v); }
std::string serialize_xai_key_status(const XaiKeyStatus& v) { return write_json(v); }
std::string serialize_xai_edit_result(const XaiEditResult& v) { return write_json(v); }
std::string serialize_saved_image_path(const SavedImagePath& v) { return write_json(v); }
std::string serialize_update_info(const UpdateInfo& v) { return write_json(v); }

// From here on the layout depends on the function: these records are indented, while the whole
// editor session and the functions ending in _compact use one line. The two layouts differ in
// white space alone.
std::string serialize_editor_session_meta(const EditorSessionMeta& v) { return write_json_pretty(v); }
std::string serialize_editor_session_segment(const EditorSessionSegment& v) { return write_json_pretty(v); }
std::string serialize_xai_edit_archive_entry(const XaiEditArchiveEntry& v) { return write_json_pretty(v); }
// Callers must handle nullopt, which means the text would be longer than cap; a text of exactly
// cap bytes is returned.
std::optional<std::string> serialize_xai_edit_archive_entry_within(const XaiEditArchiveEntry& v, size_t cap) {
    return dump_pretty_within(v, cap);
}
std::string serialize_editor_session_message(const EditorSessionMessage& v) { return write_json_pretty(v); }
std::string serialize_editor_session_attachment(const EditorSessionAttachment& v) {
    return write_json_pretty(v);
}
std::string serialize_editor_session(const EditorSession& v) { return write_json(v); }
std::string serialize_editor_session_message_compact(const EditorSessionMessage& v) { return write_json(v); }
std::string serialize_editor_session_attachment_compact(const EditorSessionAttachment& v) {
    return write_json(v);
}

}  // namespace zelvora
