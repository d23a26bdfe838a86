/*
 * Turns image files into data URIs, turns data URIs or raw bytes into files of the
 * generated-content folder, and stores the settings that choose that folder. Both ways of storing
 * an image take one path: the configured folder is looked up, created and allowed in the asset
 * scope, then a file is created under a name made of the source's stem and the current time.
 * Reading an image uses a single open file for the format, the size check and the bytes. Failures
 * come back as text for the caller.
 */
#include "editor/generated_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/system.h"
#include "shared/base64.h"
#include "shared/clock.h"
#include "library/image_format.h"
#include "library/media_type.h"
#include "shared/result.h"
#include "shared/text.h"
#include "storage/served_folders.h"
#include "storage/config_store.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "storage/xai_key.h"

namespace zelvora::editor {
namespace {

// A folder that already exists is no error, so this can run before every write.
Status create_dirs(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Failed to create generated content directory: " + ec.message());
    return {};
}

// Created, then canonical.
Result<std::string> settle_folder(const std::string& dir) {
    // Creation comes first so that a folder named for the first time exists when its path is
    // resolved.
    TRY(create_dirs(dir));
    auto canonical = storage::canonicalize_path(dir);
    if (!canonical) return fail("Failed to canonicalize generated content directory: " + canonical.error());
    return *canonical;
}

// Nothing for a format outside this list: an image can be recognised and still be turned down by
// read_image_data_uri.
std::optional<std::string_view> mime_for_format(library::ImageFormat format) {
    switch (format) {
        case library::ImageFormat::Png: return "image/png";
        case library::ImageFormat::Jpeg: return "image/jpeg";
        case library::ImageFormat::Gif: return "image/gif";
        case library::ImageFormat::WebP: return "image/webp";
        case library::ImageFormat::Tiff: return "image/tiff";
        case library::ImageFormat::Bmp: return "image/bmp";
        default: return std::nullopt;
    }
}

// The format of an open image file: its first bytes by signature (28 for a BMP, whose planes
// field lies past the first 16), else its extension; nothing when neither names one.
std::optional<library::ImageFormat> detect_open_image_format(const platform::FileDescriptor& file, std::string_view path) {
    constexpr size_t kSignatureBytes = 16;
    constexpr size_t kBmpSignatureBytes = 28;
    uint8_t head[kBmpSignatureBytes];
    auto read = platform::read_at(file.get(), head, sizeof head, 0);
    // A failed read yields no format at all; the extension is consulted only after a read that
    // worked but matched no signature.
    if (!read) return std::nullopt;
    size_t got = *read;
    // A short file fills only part of the buffer, so the count is tested before the two letters
    // are looked at. A 1000-byte PNG passes 16 bytes on, a 1000-byte BMP 28, and a 20-byte file
    // starting "BM" passes 20.
    bool bmp = got >= 2 && head[0] == 'B' && head[1] == 'M';
    if (auto format = library::image_format_from_signature({head, bmp ? got : std::min(got, kSignatureBytes)})) return format;
    return library::image_format_for_extension(path);
}

}  // namespace

// "data:image/png;base64,AAAA" gives "image/png" and "AAAA". Both parts are views into the
// argument, which must outlive them.
Result<std::pair<std::string_view, std::string_view>> split_data_uri(std::string_view uri) {
    size_t comma = uri.find(',');
    if (comma == std::string_view::npos) return fail("Invalid data URI");
    std::string_view header = uri.substr(0, comma);
    if (header.size() < 5 || header.substr(0, 5) != "data:") return fail("Invalid data URI header");
    // The search starts past "data:", so the length taken below cannot go negative;
    // "data:;base64,AAAA" gives an empty type.
    size_t semi = header.find(';', 5);
    if (semi == std::string_view::npos) return fail("Invalid data URI header");
    return std::pair{header.substr(5, semi - 5), uri.substr(comma + 1)};
}

// The match is exact, and a type not listed, the empty one included, is stored as "png".
std::string_view extension_for_image_mime(std::string_view mime) {
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/webp") return "webp";
    if (mime == "image/tiff") return "tiff";
    if (mime == "image/gif") return "gif";
    if (mime == "image/bmp") return "bmp";
    return "png";
}

// "/a/cat.png//" gives "cat.png", while "/" and "" give "image".
std::string source_label(std::string_view path) {
    // The last component; "image" when there is none or it is "..".
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == ".." || name == ".") return "image";
    return std::string(name);
}

std::string source_stem(std::string_view path) {
    std::string name = source_label(path);
    size_t dot = name.rfind('.');
    // A leading dot is part of the name, not the start of an extension: ".hidden" stays whole, and
    // "cat.tar.gz" loses only ".gz".
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

namespace {

// stem + "-xai-" + seconds + "." + extension.
std::string generated_image_name(std::string_view source_path, int64_t seconds, std::string_view extension) {
    // Source "/a/cat.png" stored as "webp" at second 1700 gives "cat-xai-1700.webp".
    return source_stem(source_path) + "-xai-" + std::to_string(seconds) + "." + std::string(extension);
}

}  // namespace

Status save_xai_settings(shell::App& app, const std::string& xai_key,
                         const std::string& generated_content_dir) {
    auto db = TRY(storage::open_database(app));
    auto app_dir = TRY(storage::resolve_app_data_dir(app));
    auto app_canonical = TRY(storage::canonicalize_path(app_dir));
    std::string fallback = app_dir + "/" + std::string(storage::kGeneratedContentFolderName);
    std::string wanted = trim(generated_content_dir);
    // The folder is settled before anything is stored, so one that cannot be created or resolved
    // leaves the key and the setting as they were. A blank setting selects the fallback.
    auto target = TRY(settle_folder(wanted.empty() ? fallback : wanted));
    // Were the application-data folder itself accepted, storing an image would allow all of it on
    // the asset protocol. Both sides are canonical, so another spelling of the same folder is
    // caught too.
    if (storage::paths_equal(target, app_canonical)) {
        auto def = TRY(storage::default_generated_content_dir(app));
        target = TRY(settle_folder(def));
    }
    TRY(storage::save_xai_key(app, db, xai_key));
    TRY(storage::write_config(db, storage::kGeneratedContentDirKey, storage::to_display_path(target)));
    // Comes last, so that the database it is handed already holds the new folder.
    return storage::refresh_asset_scope(app, db);
}

Result<XaiKeyStatus> get_xai_key_status(shell::App& app) {
    auto db = TRY(storage::open_database(app));
    auto key = TRY(storage::load_xai_key(app, db));
    // Callers learn only whether a key is set, not the key; one that trims to nothing counts as
    // unset.
    return XaiKeyStatus{!trim_view(key).empty()};
}

// The extension only admits the file; the MIME type follows the content where a signature matches,
// so a PNG named "a.jpg" yields "image/png".
Result<std::string> read_image_data_uri(const std::string& path) {
    auto display = storage::canonicalize_to_display(path);
    if (!display) return fail("Invalid image path");
    if (!library::is_image_extension(*display)) return fail("Unsupported image");
    // One open, without waiting, for the type, the format and the bytes: what is read is what
    // was checked, also when another file takes the name meanwhile.
    auto file = platform::open_regular_file(*display);
    if (!file) {
        // These two codes get the same answer as a wrong extension; other failures carry the
        // system's text.
        if (file.error().code == EISDIR || file.error().code == EINVAL) return fail("Unsupported image");
        return fail("Failed to read image: " + file.error().message);
    }
    auto format = detect_open_image_format(*file, *display);
    if (!format) return fail("Unsupported image");
    auto mime = mime_for_format(*format);
    if (!mime) return fail("Unsupported image");
    // This check exists for its message, which gives the actual size. The read below is handed the
    // same limit, so it also covers a file whose size could not be learned or that grew since.
    auto info = platform::file_info(file->get());
    if (info && static_cast<uint64_t>(info->size) > kMaxImageDataUriBytes)
        return fail("Failed to read image: the file has " + std::to_string(info->size) + " bytes, more than the " +
                    std::to_string(kMaxImageDataUriBytes) + " an image may have");
    auto bytes = platform::read_open_file(*file, kMaxImageDataUriBytes);
    if (!bytes) return fail("Failed to read image: " + bytes.error().message);
    // The limit counts the file's bytes, not the text: base64 makes 4 characters of every 3 bytes,
    // so the result is about a third longer.
    return "data:" + std::string(*mime) + ";base64," + base64_encode(std::string_view(*bytes));
}

namespace {

// The generated-content folder, created and allowed on the asset protocol.
Result<std::string> prepare_generated_content_dir(shell::App& app) {
    // Done anew for each image, so a changed setting or a deleted folder is picked up without a
    // restart.
    auto db = TRY(storage::open_database(app));
    auto folder = TRY(storage::read_generated_content_dir(app, db));
    TRY(create_dirs(folder));
    TRY(storage::allow_asset_dir(app.asset_scope(), folder));
    return folder;
}

// The source path only lends its stem and is never opened. That stem holds no slash, so it cannot
// lead out of the folder. Two images of one source within the same second ask for the same name,
// and the second gets another free one.
Result<std::string> write_generated_image(const std::string& folder, std::string_view bytes,
                                          std::string_view extension, std::string_view source_path) {
    std::string name = generated_image_name(source_path, now_unix_seconds(), extension);
    // Created exclusively: a file that appears under the free name first is never replaced.
    auto written = storage::create_file_at_free_name(folder, name, bytes);
    if (!written) return fail("Failed to save generated image: " + written.error());
    // The path returned is that of the file actually created, which may differ from the name asked
    // for.
    return storage::to_display_path(*written);
}

}  // namespace

Result<SavedImagePath> save_generated_image(shell::App& app, const std::string& data_uri,
                                            const std::string& source_path) {
    // The folder is prepared before the URI is examined: a malformed URI writes no image, but the
    // folder has been created and allowed by then.
    auto folder = TRY(prepare_generated_content_dir(app));
    auto parts = TRY(split_data_uri(data_uri));
    auto bytes = TRY(base64_decode(parts.second));
    auto written = TRY(write_generated_image(folder, bytes, extension_for_image_mime(parts.first), source_path));
    return SavedImagePath{std::move(written)};
}

// For callers that already hold decoded bytes; the extension is given without its dot and is not
// compared with the content.
Result<std::string> store_generated_image_bytes(shell::App& app, std::string_view bytes,
                                                std::string_view extension, std::string_view source_path) {
    auto folder = TRY(prepare_generated_content_dir(app));
    return write_generated_image(folder, bytes, extension, source_path);
}

}  // namespace zelvora::editor
