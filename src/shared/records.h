// The records that cross the command interface or are stored as JSON files.
// Field order is the order of their JSON keys. The JSON writers and readers are in records_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvora {

// Both fields are required when a cursor is read back, either by key or as a two-element array
// with modified first.
struct ImageCursor {
    int64_t modified = 0;
    std::string path;
    bool operator==(const ImageCursor&) const = default;
};

struct MediaItem {
    std::string path;
    std::string displayPath;
    std::string mediaType;  // "image" or "video"
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t modified = 0;
    int64_t size = 0;
    bool operator==(const MediaItem&) const = default;
};

struct ImagePage {
    std::vector<MediaItem> items;
    // When empty, the key is still written, with null as its value.
    std::optional<ImageCursor> nextCursor;
};

// The defaults here are zeros and empty strings, not those of GridPreferences: an unfilled
// minColumnWidth is 0 here and 280 there.
struct SettingsSnapshot {
    std::string platform;
    std::vector<std::string> paths;
    int64_t imageCount = 0;
    std::string dbPath;
    std::string generatedContentDir;
    std::string appVersion;
    bool thumbnailEnabled = false;
    std::string thumbnailDir;
    std::string xaiKey;
    std::string zelvoraMode;
    bool zelvoraHasGap = false;
    std::string zelvoraTheme;
    uint32_t minColumnWidth = 0;
    std::string windowsCloseBehavior;
    bool windowsStartupEnabled = false;
    bool windowsStartupDesktopBackground = false;
};

// A default-constructed value is a complete set of preferences, so it can stand in where none were
// stored.
struct GridPreferences {
    bool hasGap = false;
    std::string theme = "white";
    uint32_t minColumnWidth = 280;
    bool operator==(const GridPreferences&) const = default;
};

struct StartupSettings {
    bool startupEnabled = false;
    bool startupDesktopBackground = false;
    bool operator==(const StartupSettings&) const = default;
};

struct SavedSourcePaths {
    std::vector<std::string> paths;
    bool changed = false;
};

// The total is signed while the counters are unsigned. In a direct comparison a negative total
// would convert to a huge unsigned number.
struct ScanSummary {
    uint64_t indexed = 0;
    uint64_t skipped = 0;
    uint64_t removed = 0;
    int64_t total = 0;
    bool operator==(const ScanSummary&) const = default;
};

struct DedupeSummary {
    uint64_t checked = 0;
    uint64_t duplicates = 0;
    uint64_t moved = 0;
    uint64_t skipped = 0;
    int64_t total = 0;
    // 100 * 1024 * 1024 bytes, that is 100 MiB.
    uint64_t maxFileSize = 104857600;
    bool operator==(const DedupeSummary&) const = default;
};

struct RepairSummary {
    uint64_t repaired = 0;
    uint64_t skipped = 0;
    int64_t total = 0;
    bool operator==(const RepairSummary&) const = default;
};

// The defaults describe a state in which nothing runs: the stage is "idle", the counters are 0 and
// both texts are empty.
struct ThumbnailProgress {
    bool running = false;
    std::string stage = "idle";
    uint64_t processed = 0;
    uint64_t total = 0;
    uint64_t generated = 0;
    uint64_t skipped = 0;
    std::string message;
    std::string error;
};

struct XaiKeyStatus {
    bool configured = false;
};

struct XaiEditResult {
    std::string path;
    std::vector<std::string> paths;
    nlohmann::json response;  // keys in ascending byte order
};

struct ReferenceImage {
    std::string path;
    std::string dataUri;
};

struct SavedImagePath {
    std::string path;
};

// The three optional fields start empty and are independent of the available flag; nothing in the
// type ties them together.
struct UpdateInfo {
    bool available = false;
    std::string currentVersion;
    std::optional<std::string> version;
    std::optional<std::string> date;
    std::optional<std::string> body;
};

// ---- editor conversation and edit archive ------------------------------------------------

struct EditorSessionAttachment {
    std::string path;
    std::string label;
    bool operator==(const EditorSessionAttachment&) const = default;
};

// When read, the optional fields may be absent or null, but attachments must be present even if it
// is an empty list.
struct EditorSessionMessage {
    std::string id;
    std::string role;
    std::string content;
    std::vector<EditorSessionAttachment> attachments;
    std::optional<std::string> tone;
    std::optional<std::string> aspectRatio;
    std::optional<std::string> resolution;
    // The reader accepts 0 to 255 here; 256 fails the whole message instead of wrapping to 0.
    std::optional<uint8_t> imageCount;
    bool operator==(const EditorSessionMessage&) const = default;
};

struct EditorSession {
    std::string sessionId;
    std::vector<EditorSessionMessage> messages;
};

struct EditorSessionMeta {
    std::string currentSessionId;
    int64_t updatedAt = 0;
};

// The reader requires all of these fields; none has a fallback when its key is missing.
struct EditorSessionSegment {
    std::string sessionId;
    uint64_t segmentIndex = 0;
    std::vector<EditorSessionMessage> messages;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;
};

// Unlike in EditorSessionMessage, imageCount is required here, so neither a missing key nor null
// is accepted for it.
struct XaiEditArchiveEntry {
    std::string sourcePath;
    std::string sourceLabel;
    std::string prompt;
    std::optional<std::string> aspectRatio;
    std::optional<std::string> resolution;
    uint8_t imageCount = 0;
    std::optional<std::string> outputPath;
    std::vector<std::string> outputPaths;
    // May hold any JSON value. A default-constructed one is null, which the reader also accepts as
    // long as the key is present.
    nlohmann::json response;
    int64_t createdAt = 0;
};

// ---- shared state registered at start-up ----------------------------------------------------

}  // namespace zelvora
