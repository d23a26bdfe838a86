/*
 * Turns a path into the file's stamp and displayed size, and words the errors on the way. The
 * public functions that take a path open the file themselves, then hand it to the overloads in the
 * unnamed namespace, which do the reading. Opening and probing can also be split: open_media_ahead
 * opens and requests the first bytes, and probe_opened_media_file later takes its result and
 * stamp. probe_media_file runs the same second half straight after a plain open.
 */
#include "library/media_probe.h"

#include <algorithm>

#include "library/image_format.h"
#include "library/media_parsers.h"
#include "platform/file_info.h"

namespace zelvora::library {
namespace {

FileStamp stamp_of(const platform::FileInfo& info) {
    FileStamp stamp;
    stamp.modified = info.modified_seconds < 0 ? 0 : info.modified_seconds;
    stamp.size = info.size;
    return stamp;
}

Result<Dimensions> read_image_dimensions(FileSource& file, const std::string& path) {
    auto prefix = [&] { return "Failed to read image dimensions for " + path + ": "; };
    auto format = image_format_for_extension(path);
    if (!format) return fail(prefix() + "the file extension names no image format");
    auto dims = read_image_size(*format, file);
    if (!dims) return fail(prefix() + dims.error());
    return dims;
}

Result<Dimensions> read_video_dimensions(FileSource& file, const std::string& path) {
    auto dims = probe_video_source(file);
    if (!dims) return fail("Failed to read " + path + ": " + dims.error());
    // The outer result fails when the head cannot be read; an empty optional inside it means the
    // bytes were read but no method found a size.
    if (!*dims) return fail("Failed to read video dimensions for " + path);
    return **dims;
}

}  // namespace

Result<FileStamp> read_file_stamp(const std::string& path) {
    auto info = platform::file_info(path);
    if (!info) return fail("Failed to read metadata for " + path + ": " + info.error().message);
    return stamp_of(*info);
}

Result<Dimensions> read_image_dimensions(const std::string& path) {
    auto prefix = [&] { return "Failed to read image dimensions for " + path + ": "; };
    // Tested before the open, so an unsupported extension is reported even for a missing file. The
    // overload for open files tests again, because probe_opened_media_file calls it directly.
    if (!image_format_for_extension(path)) return fail(prefix() + "the file extension names no image format");
    auto file = FileSource::open(path);
    if (!file) return fail(prefix() + file.error());
    return read_image_dimensions(*file, path);
}

Result<Dimensions> read_video_dimensions(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return fail("Failed to open " + path + ": " + file.error());
    return read_video_dimensions(*file, path);
}

Result<Dimensions> read_media_dimensions(const std::string& path, MediaType type) {
    return type == MediaType::Image ? read_image_dimensions(path) : read_video_dimensions(path);
}

Result<ProbedMedia> probe_media_file(const std::string& path, MediaType type) {
    platform::FileInfo info;
    auto file = FileSource::open(path, info);
    // After a failed open the stamp stays empty; probe_opened_media_file does not use it in that
    // case.
    const FileStamp stamp = file ? stamp_of(info) : FileStamp{};
    return probe_opened_media_file(file, stamp, path, type);
}

Result<FileSource> open_media_ahead(const std::string& path, MediaType type, FileStamp& stamp) {
    platform::FileInfo info;
    auto file = FileSource::open(path, info);
    // The failure is handed on inside the result and `stamp` is left as it was.
    if (!file) return file;
    stamp = stamp_of(info);
    const uint64_t first = type == MediaType::Image ? kImageHeaderBlock : kVideoHeadBytes;
    // The request is cut to the file's size: a video of 10000 bytes asks for 10000, not the whole
    // head size. An empty file asks for 0, which read_ahead ignores.
    file->read_ahead(0, std::min<uint64_t>(first, static_cast<uint64_t>(std::max<int64_t>(info.size, 0))));
    return file;
}

Result<ProbedMedia> probe_opened_media_file(Result<FileSource>& opened, const FileStamp& stamp,
                                            const std::string& path, MediaType type) {
    if (!opened) {
        // The two steps by path, for their own errors.
        const FileStamp by_path = TRY(read_file_stamp(path));
        // Reached only if the attributes could be read, so their error comes first. If this second
        // attempt succeeds, the file counts as probed despite the failed open.
        const Dimensions dims = TRY(read_media_dimensions(path, type));
        return ProbedMedia{by_path, dims};
    }
    // `stamp` must come from the same open as `opened`; then a file replaced at this path in the
    // meantime cannot mix one file's attributes with another's size.
    const Dimensions dims =
        TRY(type == MediaType::Image ? read_image_dimensions(*opened, path) : read_video_dimensions(*opened, path));
    return ProbedMedia{stamp, dims};
}

}  // namespace zelvora::library
