// Media probing: what the library stores of each media file, its attributes and the size the
// views show it at. Image sizes come from the image header (and its EXIF orientation), video
// sizes from the container's boxes, elements or chunks; nothing is decoded.
#pragma once

#include <cstdint>
#include <string>

#include "library/media_type.h"
#include "shared/result.h"

namespace zelvora::library {

class FileSource;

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

}  // namespace zelvora::library
