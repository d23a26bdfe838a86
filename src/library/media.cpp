/*
 * Sorts files into images and videos by extension, reads their stamps and pixel sizes, and walks
 * folders to find them. A probe takes the stamp and the header from one open file, then hands the
 * source to the image reader or the video prober. Opening and probing can also be split, so that a
 * caller can have reads under way for files it will probe later; a failed open is then passed
 * along and explained by the probe. The folder walk only classifies names and hands paths to its
 * callback, without opening the media files. No state is kept between calls.
 */
#include "library/media.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "library/media_parsers.h"
#include "shared/content_sniff.h"
#include "shared/text.h"

namespace zelvora::library {
namespace {

// Entries are lower case without the dot, the form lowered_extension returns. An extension added
// here also needs a branch in image_format_for_extension, or reading the size of such a file
// fails.
constexpr std::array<std::string_view, 8> kImageExtensions = {"jpg", "jpeg", "png", "gif",
                                                              "bmp", "tif", "tiff", "webp"};
constexpr std::array<std::string_view, 7> kVideoExtensions = {"mp4", "m4v", "mov", "webm",
                                                              "mkv", "avi", "ogv"};

// The extension in ASCII lower case, when it exists and is valid UTF-8.
std::optional<std::string> lowered_extension(std::string_view path) {
    auto ext = path_extension(path);
    // An extension that is not valid UTF-8 counts as none, so such a file is neither image nor
    // video.
    if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
    return ascii_lower(*ext);
}

bool starts_with(std::span<const uint8_t> head, size_t at, std::string_view bytes) {
    // The length test comes first so that memcmp stays inside the span; a head that is too short
    // simply does not match.
    return head.size() >= at + bytes.size() &&
           std::memcmp(head.data() + at, bytes.data(), bytes.size()) == 0;
}

constexpr size_t kSignatureBytes = 16;
// The BMP check needs the planes field, which lies past the first 16 bytes.
constexpr size_t kBmpSignatureBytes = 28;

}  // namespace

std::string_view media_type_text(MediaType type) {
    return type == MediaType::Image ? "image" : "video";
}

// The result is a view into the caller's text and must not outlive it. Examples: "a/b.tar.gz"
// gives "gz", "x.jpg/" gives "jpg" because trailing slashes are dropped, ".png" gives nothing, and
// "photo." gives an empty extension.
std::optional<std::string_view> path_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The last component is cut out before the dot is sought; otherwise "a.b/c" would yield "b/c".
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool is_image_extension(std::string_view path) {
    auto ext = lowered_extension(path);
    return ext && std::find(kImageExtensions.begin(), kImageExtensions.end(), *ext) !=
                      kImageExtensions.end();
}

std::optional<MediaType> media_type_for_path(std::string_view path) {
    auto ext = lowered_extension(path);
    if (!ext) return std::nullopt;
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), *ext) != kImageExtensions.end())
        return MediaType::Image;
    if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), *ext) != kVideoExtensions.end())
        return MediaType::Video;
    return std::nullopt;
}

std::string_view image_format_name(ImageFormat format) {
    // Without a default branch, a compiler that warns about unhandled enumerators can point out a
    // format added without a name. The return after the switch serves values outside the
    // enumeration.
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Gif: return "GIF";
        case ImageFormat::WebP: return "WebP";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Ico: return "ICO";
        case ImageFormat::Avif: return "AVIF";
        case ImageFormat::Qoi: return "QOI";
        case ImageFormat::Hdr: return "HDR";
        case ImageFormat::OpenExr: return "OpenEXR";
        case ImageFormat::Farbfeld: return "Farbfeld";
        case ImageFormat::Pnm: return "PNM";
        case ImageFormat::Dds: return "DDS";
    }
    return "unknown";
}

std::optional<ImageFormat> image_format_from_signature(std::span<const uint8_t> head) {
    // The bytes are viewed as characters, not copied.
    auto content = sniff_content(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
    if (!content) return std::nullopt;
    switch (*content) {
        case SniffedContent::Png: return ImageFormat::Png;
        case SniffedContent::Jpeg: return ImageFormat::Jpeg;
        case SniffedContent::Gif: return ImageFormat::Gif;
        case SniffedContent::WebP: return ImageFormat::WebP;
        case SniffedContent::Tiff: return ImageFormat::Tiff;
        case SniffedContent::Bmp: return ImageFormat::Bmp;
        case SniffedContent::Ico: return ImageFormat::Ico;
        case SniffedContent::Avif: return ImageFormat::Avif;
        case SniffedContent::Qoi: return ImageFormat::Qoi;
        case SniffedContent::Hdr: return ImageFormat::Hdr;
        case SniffedContent::OpenExr: return ImageFormat::OpenExr;
        case SniffedContent::Farbfeld: return ImageFormat::Farbfeld;
        case SniffedContent::Dds: return ImageFormat::Dds;
        case SniffedContent::Pnm: return ImageFormat::Pnm;
        default: return std::nullopt;  // not an image, or one the probe has no format for
    }
}

// Covers fewer formats than the signature test: a file named "x.avif" gets nothing here, though
// its content may be recognised.
std::optional<ImageFormat> image_format_for_extension(std::string_view path) {
    auto ext = lowered_extension(path);
    if (!ext) return std::nullopt;
    if (*ext == "jpg" || *ext == "jpeg") return ImageFormat::Jpeg;
    if (*ext == "png") return ImageFormat::Png;
    if (*ext == "gif") return ImageFormat::Gif;
    if (*ext == "bmp") return ImageFormat::Bmp;
    if (*ext == "tif" || *ext == "tiff") return ImageFormat::Tiff;
    if (*ext == "webp") return ImageFormat::WebP;
    return std::nullopt;
}

std::optional<ImageFormat> detect_image_format(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return std::nullopt;
    auto head = read_up_to(*file, 0, kSignatureBytes);
    if (!head) return std::nullopt;
    // Only a head that starts with "BM" costs a second read. It begins at offset 0 again because
    // the signature test expects the start of the file.
    if (starts_with(*head, 0, "BM")) {
        head = read_up_to(*file, 0, kBmpSignatureBytes);
        if (!head) return std::nullopt;
    }
    // Content wins over the name: PNG data in "a.jpg" is reported as PNG. The extension decides
    // only when the signature is not recognised.
    if (auto format = image_format_from_signature(*head)) return format;
    return image_format_for_extension(path);
}

namespace {

// Stamps by path and stamps from an open file both come from here, so for an unchanged file they
// compare equal.
FileStamp stamp_of(const struct stat& st) {
    FileStamp stamp;
    stamp.modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp.size = static_cast<int64_t>(st.st_size);
    return stamp;
}

// Shared by the function of the same name that takes only a path and by probe_opened_media_file,
// so both report the same errors. The reader follows the extension, not the content: PNG data in
// "a.jpg" goes to the JPEG reader and fails on its missing start marker.
Result<Dimensions> read_image_dimensions(FileSource& file, const std::string& path) {
    auto prefix = [&] { return "Failed to read image dimensions for " + path + ": "; };
    auto format = image_format_for_extension(path);
    if (!format) return fail(prefix() + "the file extension names no image format");
    auto dims = read_image_size(*format, file);
    if (!dims) return fail(prefix() + dims.error());
    return dims;
}

Result<Dimensions> read_video_dimensions(FileSource& file, const std::string& path) {
    // The prober has three outcomes: an error, a readable file in which it found no dimensions,
    // and a size. The first two become different messages.
    auto dims = probe_video_source(file);
    if (!dims) return fail("Failed to read " + path + ": " + dims.error());
    if (!*dims) return fail("Failed to read video dimensions for " + path);
    return **dims;
}

}  // namespace

Result<FileStamp> read_file_stamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return fail("Failed to read metadata for " + path + ": " + std::strerror(errno));
    }
    return stamp_of(st);
}

Result<Dimensions> read_image_dimensions(const std::string& path) {
    auto prefix = [&] { return "Failed to read image dimensions for " + path + ": "; };
    // Tested before the open, so a name with no image format gives this error even when the file
    // cannot be opened either.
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
    struct stat st;
    auto file = FileSource::open(path, st);
    // When the open fails, st may be unset and must not be read. The empty stamp passed instead is
    // not used on that path.
    const FileStamp stamp = file ? stamp_of(st) : FileStamp{};
    return probe_opened_media_file(file, stamp, path, type);
}

Result<FileSource> open_media_ahead(const std::string& path, MediaType type, FileStamp& stamp) {
    struct stat st;
    auto file = FileSource::open(path, st);
    // On failure the caller's stamp is left untouched.
    if (!file) return file;
    stamp = stamp_of(st);
    // An image header is first read in a block of this size, so the hint covers exactly that read.
    const uint64_t first = type == MediaType::Image ? kImageHeaderBlock : kVideoHeadBytes;
    // The request is cut to the file's size, so a 5000-byte file asks for no more than 5000 bytes.
    // The inner max keeps a negative size from turning into a huge unsigned number.
    file->read_ahead(0, std::min<uint64_t>(first, static_cast<uint64_t>(std::max<off_t>(st.st_size, 0))));
    return file;
}

Result<ProbedMedia> probe_opened_media_file(Result<FileSource>& opened, const FileStamp& stamp,
                                            const std::string& path, MediaType type) {
    // If the steps by path succeed after all, their result is returned and the failed open is
    // forgotten.
    if (!opened) {
        // The two steps by path, for their own errors.
        auto by_path = read_file_stamp(path);
        if (!by_path) return fail(by_path.error());
        auto dims = read_media_dimensions(path, type);
        if (!dims) return fail(dims.error());
        return ProbedMedia{*by_path, *dims};
    }
    auto dims = type == MediaType::Image ? read_image_dimensions(*opened, path) : read_video_dimensions(*opened, path);
    if (!dims) return fail(dims.error());
    // The stamp is returned as given, so it must come from the same open as the source.
    return ProbedMedia{stamp, *dims};
}

void walk_media_files(const std::string& folder,
                      const std::function<bool(const std::string& path, MediaType type)>& on_file,
                      uint64_t& skipped) {
    // Subfolders wait on this stack until the current listing is finished, and the last one found
    // is entered first. A folder listing a, b and x.jpg in that order reports x.jpg, then walks b,
    // then a. The heap holds the pending folders, so deep trees do not deepen the call stack.
    std::vector<std::string> stack{folder};
    std::unordered_set<std::string> visited;
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        // The canonical path serves only to recognise a folder already visited; reported paths
        // keep the form of the folder argument. A repeated folder is passed over without being
        // counted as skipped.
        char* canonical = ::realpath(dir.c_str(), nullptr);
        if (canonical == nullptr) {
            ++skipped;
            continue;
        }
        bool fresh = visited.emplace(canonical).second;
        // realpath allocated this text, and the set holds its own copy by now.
        std::free(canonical);
        if (!fresh) continue;
        DIR* listing = ::opendir(dir.c_str());
        if (listing == nullptr) {
            ++skipped;
            continue;
        }
        // This descriptor belongs to the listing and is closed with it, so it must not be closed
        // separately.
        int dir_fd = ::dirfd(listing);
        // Avoids a double slash: "/" gives "/a.jpg", and "/photos" gives "/photos/a.jpg".
        std::string prefix = dir.ends_with('/') ? dir : dir + "/";
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It is cleared on each turn because the calls in the loop body may have set
            // it.
            errno = 0;
            dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) ++skipped;  // the rest of the listing cannot be read
                break;
            }
            std::string_view name = entry->d_name;
            // Following ".." would lead the walk out of the library folder.
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            struct stat st;
            if (type == DT_UNKNOWN || type == DT_DIR) {
                // A folder's own attributes, not following links; also the type when the
                // listing does not give it.
                if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    ++skipped;
                    continue;
                }
                // FIFOs, devices and sockets all become DT_UNKNOWN here, which the regular-file
                // test below turns away.
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISLNK(st.st_mode) ? DT_LNK
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
            }
            // Links are counted before their names are looked at, so a link to a text file adds to
            // skipped too.
            if (type == DT_LNK) {
                ++skipped;
                continue;
            }
            bool valid_name = is_valid_utf8(name);
            if (type == DT_DIR) {
                if (!valid_name) {
                    ++skipped;
                    continue;
                }
                stack.push_back(prefix + std::string(name));
                continue;
            }
            auto kind = media_type_for_path(name);
            // Files without a media extension are not counted, even if their names are invalid. A
            // name with bad bytes before a good extension does get a kind, and is counted below.
            if (!kind) continue;
            if (!valid_name || type != DT_REG) {
                // A name the page cannot be given, or a FIFO, device or socket that a probe
                // would wait on.
                ++skipped;
                continue;
            }
            // A false answer ends the whole walk: this listing is closed, and the folders still on
            // the stack are dropped.
            if (!on_file(prefix + std::string(name), *kind)) {
                ::closedir(listing);
                return;
            }
        }
        ::closedir(listing);
    }
}

void collect_media_files(const std::string& folder, std::vector<std::string>& paths,
                         uint64_t& skipped) {
    // New paths are appended and the counter is added to, neither being reset, so one pair can
    // gather the results of several folders.
    walk_media_files(
        folder,
        [&](const std::string& path, MediaType) {
            paths.push_back(path);
            return true;
        },
        skipped);
}

}  // namespace zelvora::library
