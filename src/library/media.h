// Media probing: which files belong in the library, and what the library stores of each.
//
// Files are classified by extension alone. Image sizes come from the image header (and its EXIF
// orientation), video sizes from the container's boxes, elements or chunks; nothing is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.h"

namespace zelvora::library {

class FileSource;

enum class MediaType { Image, Video };

// "image" or "video", as stored in images.media_type.
std::string_view media_type_text(MediaType type);

// The text after the last dot of the last path component; nothing when the name has no dot or
// its only dot is the first character. A name ending in a dot has an empty extension.
std::optional<std::string_view> path_extension(std::string_view path);

bool is_image_extension(std::string_view path);
// Image extensions are tested first. Never touches the file system.
std::optional<MediaType> media_type_for_path(std::string_view path);

enum class ImageFormat {
    Png,
    Jpeg,
    Gif,
    WebP,
    Tiff,
    Bmp,
    Ico,
    Avif,
    Qoi,
    Hdr,
    OpenExr,
    Farbfeld,
    Pnm,
    Dds,
};

std::string_view image_format_name(ImageFormat format);

// The format the first bytes of the file show, else the format its extension names; nothing
// when neither names one or the file cannot be opened or read.
std::optional<ImageFormat> detect_image_format(const std::string& path);
// The signature test alone, on the first bytes of a file.
std::optional<ImageFormat> image_format_from_signature(std::span<const uint8_t> head);
// The format an image extension names (jpg, jpeg, png, gif, bmp, tif, tiff, webp).
std::optional<ImageFormat> image_format_for_extension(std::string_view path);

struct FileStamp {
    int64_t modified = 0;  // whole seconds since the Unix epoch; 0 before it
    int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// The file's attributes, following links.
Result<FileStamp> read_file_stamp(const std::string& path);

struct Dimensions {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Dimensions&) const = default;
};

// The size as the views show the file: a photo turned by its EXIF orientation, or a video track
// turned by its matrix, has width and height swapped against its stored size.
Result<Dimensions> read_media_dimensions(const std::string& path, MediaType type);

struct ProbedMedia {
    FileStamp stamp;
    Dimensions dims;
};
// read_file_stamp and read_media_dimensions from one open of the file: the attributes are those
// of the open file. The errors are theirs.
Result<ProbedMedia> probe_media_file(const std::string& path, MediaType type);
// Opens a file for probe_opened_media_file and asks the kernel at once, without waiting, for the
// bytes its probe reads first (an image's first header block, a video's head). A caller that
// opens the next few files so before it probes the first keeps several reads before the disk,
// where probes one after another wait for each read in turn. `stamp` gets the attributes of the
// open file. The error is the bare cause.
Result<FileSource> open_media_ahead(const std::string& path, MediaType type, FileStamp& stamp);
// probe_media_file of a file that open_media_ahead opened, or failed to open, for the same path.
Result<ProbedMedia> probe_opened_media_file(Result<FileSource>& opened, const FileStamp& stamp,
                                            const std::string& path, MediaType type);
// Reads the header with the reader that the file's extension names.
Result<Dimensions> read_image_dimensions(const std::string& path);
Result<Dimensions> read_video_dimensions(const std::string& path);

// The depth-first walk of one library folder. Follows no link; every folder or entry that cannot
// be read or entered, every link, every media-named entry that is not a regular file and every
// name that is not valid UTF-8 (media-named or a folder) adds 1 to `skipped`.
void collect_media_files(const std::string& folder, std::vector<std::string>& paths,
                         uint64_t& skipped);
// The same walk, handing each media file to `on_file` as it is found; the walk stops early when
// `on_file` answers false.
void walk_media_files(const std::string& folder,
                      const std::function<bool(const std::string& path, MediaType type)>& on_file,
                      uint64_t& skipped);

}  // namespace zelvora::library
