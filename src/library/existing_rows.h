// The rows of the media table as a scan finds them before it starts, and what the inspection of
// the files found against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "library/media_probe.h"
#include "library/media_type.h"
#include "shared/result.h"

namespace zelvora::storage {
class Database;
}

namespace zelvora::library {

// The rows of `images` as they were before the scan, read once: path, kind, stamp and row id.
// The paths lie in one buffer and are found through an open-addressing table built once all rows
// are in, so that reading, looking up and letting go of a large library cost a few allocations,
// not one a row.
class ExistingRows {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    struct Row {
        int64_t id = 0;
        int64_t modified = 0;
        int64_t size = 0;
        size_t path_at = 0;
        size_t path_size = 0;
        // The stored media type: "image", "video", or some other text that matches no file.
        enum class Kind : uint8_t { Image, Video, Other } kind = Kind::Other;
    };

    size_t size() const { return rows_.size(); }
    const Row& operator[](size_t index) const { return rows_[index]; }

    std::string_view path(size_t index) const {
        return std::string_view(paths_).substr(rows_[index].path_at, rows_[index].path_size);
    }

    // Rows are added first; `index` then makes them findable.
    void add(int64_t id, std::string_view path, std::string_view media_type, int64_t modified, int64_t size) {
        rows_.push_back(Row{id, modified, size, paths_.size(), path.size(), kind_of(media_type)});
        paths_.append(path);
    }

    // Makes the rows findable by path. Of two rows with the same path, the later one is found,
    // as a map filled in the query's order would hold it.
    void index() {
        if (rows_.size() >= std::numeric_limits<uint32_t>::max() / 2) throw std::length_error("too many media records");
        size_t capacity = 1024;
        while (capacity < 2 * rows_.size()) capacity *= 2;
        slots_.assign(capacity, 0);
        const size_t mask = capacity - 1;
        for (size_t i = 0; i < rows_.size(); ++i) {
            const size_t hash = hash_of(path(i));
            const uint64_t tag = tag_of(hash);
            size_t at = hash & mask;
            while (slots_[at] != 0 && !(slots_[at] >> 32 == tag && path(index_in(slots_[at])) == path(i)))
                at = (at + 1) & mask;
            slots_[at] = tag << 32 | (static_cast<uint64_t>(i) + 1);
        }
    }

    // The index of the row with exactly this path, or npos.
    size_t find(std::string_view path) const {
        if (slots_.empty()) return npos;
        const size_t hash = hash_of(path);
        const uint64_t tag = tag_of(hash);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const uint64_t slot = slots_[at];
            if (slot == 0) return npos;
            if (slot >> 32 == tag && this->path(index_in(slot)) == path) return index_in(slot);
        }
    }

    // Whether the row holds this kind, time and size: the file is unchanged.
    bool matches(size_t index, MediaType kind, const FileStamp& stamp) const {
        const Row& row = rows_[index];
        const Row::Kind wanted = kind == MediaType::Image ? Row::Kind::Image : Row::Kind::Video;
        return row.kind == wanted && row.modified == stamp.modified && row.size == stamp.size;
    }

private:
    // A slot holds the upper half of the path's hash and the row's index + 1; 0 is a free slot.
    static size_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }
    static uint64_t tag_of(size_t hash) { return static_cast<uint64_t>(hash) >> 32; }
    static size_t index_in(uint64_t slot) { return static_cast<size_t>(slot & 0xFFFFFFFFu) - 1; }

    static Row::Kind kind_of(std::string_view text) {
        if (text == media_type_text(MediaType::Image)) return Row::Kind::Image;
        if (text == media_type_text(MediaType::Video)) return Row::Kind::Video;
        return Row::Kind::Other;
    }

    std::vector<Row> rows_;
    std::string paths_;
    std::vector<uint64_t> slots_;
};

// The existing rows, with the id of each row, so that an unchanged row can be stamped by its id.
Result<ExistingRows> read_existing_rows(storage::Database& db);

// A new or changed media file, probed: what its record is written from.
struct FileRecord {
    std::string key;  // the display form of the path, the row's key
    MediaType kind = MediaType::Image;
    size_t row = ExistingRows::npos;  // the existing row of the key, if any
    FileStamp stamp;
    Dimensions dims;
};

// The file-system half of the per-file steps of a batch of files.
struct Inspected {
    std::vector<size_t> unchanged;    // existing rows whose file is unchanged
    std::vector<FileRecord> records;  // new and changed files
    uint64_t failed = 0;              // files whose attributes or dimensions could not be read
};

}  // namespace zelvora::library
