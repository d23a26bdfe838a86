/*
 * Gets answers from native dialogs and turns them into paths and image data. The show functions
 * post a dialog to the main thread and block the calling thread until it answers. The collecting
 * functions then work on the raw answers and need no dialog. They all convert entries through
 * picked_entry_path, because an entry may be a plain path or a file URL, and they hand out paths
 * in display form. A cancelled dialog stays an empty optional and is not an error.
 */
#include "window/pickers.h"

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>

#include "editor/generated_content.h"
#include "library/media_type.h"
#include "platform/path_kind.h"
#include "shared/text.h"
#include "storage/paths.h"

namespace zelvora::window {
namespace {

// Shows a dialog through the facility on the main thread and waits for its answer.
template <class T>
T ask_dialog(shell::App& app, std::function<void(std::function<void(T)>)> show) {
    // Must not run on the main thread: get() below would block the very thread that has to run the
    // posted job. The promise is shared because std::function needs a copyable callable and
    // std::promise can only be moved.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto posted = app.post_to_main([promise, show = std::move(show)] {
        // The answer may come from any thread; a dialog that is dropped unanswered breaks the
        // promise, which ends the waiting job abnormally.
        auto answered = std::make_shared<bool>(false);
        // A second set_value on the same promise would throw, so the first answer stands and later
        // ones are ignored.
        show([promise, answered](T value) {
            if (*answered) return;
            *answered = true;
            promise->set_value(std::move(value));
        });
    });
    // After a refused post no dialog will ever answer, so this throws before waiting on the
    // future.
    if (!posted) throw std::runtime_error("the dialog could not be scheduled: " + posted.error());
    return future.get();  // throws std::future_error when the dialog was dropped
}

shell::FileDialogOptions options(const char* title, shell::WindowPtr owner) {
    return shell::FileDialogOptions{title, std::move(owner)};
}

std::optional<std::string> one_folder(shell::App& app, shell::WindowPtr owner, const char* title) {
    return ask_dialog<std::optional<std::string>>(app, [&app, title, owner](auto done) {
        app.dialogs().pick_folder(options(title, owner), std::move(done));
    });
}

// Gives 0 to 15 for a digit of either case and -1 for anything else, which percent_decode takes as
// a bad escape.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works byte by byte: "%41" gives 4 * 16 + 1 = 65, an "A", and a multi-byte UTF-8 character is
// rebuilt from its separate escapes. A "+" stays a "+".
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text. In "a%4" the "%" is at 1 and 1 + 2 >= 3, so the
        // whole text is refused and nothing past the end is read.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

PickedEntries show_source_folder_picker(shell::App& app, shell::WindowPtr owner) {
    return ask_dialog<PickedEntries>(app, [&app, owner](auto done) {
        app.dialogs().pick_folders(options("选择素材文件夹", owner), std::move(done));
    });
}

std::optional<std::string> show_duplicate_folder_picker(shell::App& app, shell::WindowPtr owner) {
    return one_folder(app, std::move(owner), "选择重复资源保存位置");
}

std::optional<std::string> show_thumbnail_folder_picker(shell::App& app, shell::WindowPtr owner) {
    return one_folder(app, std::move(owner), "选择缩略图保存位置");
}

std::optional<std::string> show_generated_content_folder_picker(shell::App& app, shell::WindowPtr owner) {
    return one_folder(app, std::move(owner), "选择生成内容保存位置");
}

PickedEntries show_reference_image_picker(shell::App& app, shell::WindowPtr owner) {
    return ask_dialog<PickedEntries>(app, [&app, owner](auto done) {
        app.dialogs().pick_files(options("选择参考图片", owner), std::move(done));
    });
}

Result<std::string> picked_entry_path(const std::string& entry) {
    // A URL has a scheme: letters, digits, "+", "-", "." before the first ":".
    size_t colon = entry.find(':');
    // The leading-slash test keeps an absolute path with a colon, such as "/a:b", a path. Without
    // a slash before the colon, "a:b" counts as a URL with scheme "a" and fails below.
    bool is_url = colon != std::string::npos && colon > 0 && entry[0] != '/' &&
                  std::all_of(entry.begin(), entry.begin() + static_cast<long>(colon), [](char c) {
                      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                  });
    if (!is_url) return entry;
    std::string scheme = ascii_lower(std::string_view(entry).substr(0, colon));
    std::string_view rest = std::string_view(entry).substr(colon + 1);
    if (scheme != "file") return fail("URL is not a valid path");
    // Cut before decoding, so that an escaped "%3F" still ends up as a "?" in the file name.
    if (size_t q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    std::string host;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        host = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') return fail("URL is not a valid path");
    auto path = percent_decode(rest);
    // "%00" decodes to a NUL byte, which would end the path early in C file calls.
    if (!path || path->find('\0') != std::string::npos) return fail("URL is not a valid path");
    if (host.empty() || ascii_lower(host) == "localhost") return *path;
    return "//" + host + *path;
}

std::vector<std::string> collect_picked_folders(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    for (const auto& entry : entries) {
        auto path = picked_entry_path(entry);
        if (!path || !storage::is_existing_dir(*path)) continue;
        kept.push_back(storage::to_display_path(*path));
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

Result<std::vector<ReferenceImage>> collect_reference_images(const std::vector<std::string>& entries) {
    std::vector<ReferenceImage> images;
    // The limit counts entries, not accepted images: when one of the first three is skipped, the
    // fourth does not take its place.
    for (size_t i = 0; i < entries.size() && i < 3; ++i) {
        auto path = picked_entry_path(entries[i]);
        if (!path || !platform::is_regular_file(*path) || !library::is_image_extension(*path)) continue;
        std::string display = storage::to_display_path(*path);
        auto uri = editor::read_image_data_uri(display);
        if (!uri) return fail(uri.error());
        images.push_back(ReferenceImage{display, std::move(*uri)});
    }
    return images;
}

// Unlike collect_picked_folders, this does not test whether the folder exists.
Result<std::optional<std::string>> one_folder_reply(const std::optional<std::string>& entry, const std::string& resolve_error) {
    if (!entry) return std::optional<std::string>();
    auto path = picked_entry_path(*entry);
    if (!path) return fail(resolve_error + path.error());
    return std::optional<std::string>(storage::to_display_path(*path));
}

}  // namespace zelvora::window
