#include "editor/editor_sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "shared/records_json.h"
#include "shared/text.h"
#include "storage/db.h"

namespace zelvora::editor {
namespace {

constexpr std::string_view kSessionsFolder = "editor-sessions";
constexpr std::string_view kMetaFile = "meta.json";
constexpr size_t kUserMessagesPerSegment = 100;
// Temporary files are named "." + final name + this + six random characters, so that no reader
// takes one for a segment or for "meta.json".
constexpr std::string_view kTempInfix = ".tmp-";

int64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text(errno));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Writes the file whole under a temporary name in the same folder, flushes it and renames it
// over `folder/name`. On failure nothing of the temporary file is left. Error: the system's text.
Status replace_file(const std::string& folder, std::string_view name, std::string_view bytes) {
    std::string temp = folder + "/." + std::string(name) + std::string(kTempInfix) + "XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    Status ok = write_all(fd, bytes);
    if (ok && ::fsync(fd) != 0) ok = fail(errno_text(errno));
    if (::close(fd) != 0 && ok) ok = fail(errno_text(errno));
    if (ok && ::rename(temp.c_str(), (folder + "/" + std::string(name)).c_str()) != 0) ok = fail(errno_text(errno));
    if (!ok) {
        ::unlink(temp.c_str());
        return ok;
    }
    // The rename itself reaches the disk with the folder.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// A temporary file that replace_file left behind when the process was killed.
bool is_stale_temp_segment(std::string_view name) {
    if (!name.starts_with(".segment-")) return false;
    size_t infix = name.rfind(kTempInfix);
    return infix != std::string_view::npos && name.substr(0, infix).ends_with(".json") &&
           name.size() - infix - kTempInfix.size() == 6;
}

Result<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return fail(errno_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// The names in a folder, in listing order. Error: the system's text.
Result<std::vector<std::string>> list_names(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return fail(errno_text(errno));
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) break;  // an entry that cannot be read ends nothing but itself
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::string> editor_sessions_dir(shell::App& app) {
    auto app_dir = storage::resolve_app_data_dir(app);
    if (!app_dir) return fail(app_dir.error());
    std::string dir = *app_dir + "/" + std::string(kSessionsFolder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Failed to create editor sessions directory: " + ec.message());
    return dir;
}

Status validate_session_id(std::string_view id) {
    bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!ok) return fail("Invalid editor session id");
    return {};
}

Status write_editor_session_meta(shell::App& app, std::string_view id) {
    if (auto ok = validate_session_id(id); !ok) return ok;
    std::string text = serialize_editor_session_meta(EditorSessionMeta{std::string(id), now_seconds()});
    auto dir = editor_sessions_dir(app);
    if (!dir) return fail(dir.error());
    if (auto ok = replace_file(*dir, kMetaFile, text); !ok)
        return fail("Failed to write editor session metadata: " + ok.error());
    return {};
}

std::string segment_file_name(uint64_t index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "segment-" + digits + ".json";
}

bool is_segment_file_name(std::string_view name) {
    return name.starts_with("segment-") && name.ends_with(".json") && is_valid_utf8(name);
}

Result<std::vector<std::string>> list_segment_files(const std::string& folder) {
    auto names = list_names(folder);
    if (!names) return fail(names.error());
    std::vector<std::string> paths;
    for (const std::string& name : *names) {
        if (is_segment_file_name(name)) paths.push_back(folder + "/" + name);
    }
    return paths;
}

std::vector<std::vector<EditorSessionMessage>> split_into_segments(std::vector<EditorSessionMessage> messages) {
    std::vector<std::vector<EditorSessionMessage>> segments;
    std::vector<EditorSessionMessage> current;
    size_t users = 0;
    for (EditorSessionMessage& message : messages) {
        bool user = message.role == "user";
        if (user && users == kUserMessagesPerSegment) {
            segments.push_back(std::move(current));
            current.clear();
            users = 0;
        }
        if (user) ++users;
        current.push_back(std::move(message));
    }
    if (!current.empty()) segments.push_back(std::move(current));
    return segments;
}

std::string new_session_id() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A 64-bit count of nanoseconds lasts until 2262, well within the 128 bits asked for.
    return "session-" + std::to_string(nanos < 0 ? 0 : nanos);
}

Result<EditorSession> load_editor_session(shell::App& app) {
    auto dir = editor_sessions_dir(app);
    if (!dir) return fail(dir.error());

    std::string meta_path = *dir + "/" + std::string(kMetaFile);
    std::optional<std::string> current;
    struct stat st;
    if (::stat(meta_path.c_str(), &st) == 0) {
        auto text = read_file(meta_path);
        if (!text) return fail("Failed to read editor session metadata: " + text.error());
        auto meta = editor_session_meta_from_json(*text);
        if (meta && validate_session_id(meta->currentSessionId)) current = std::move(meta->currentSessionId);
    }
    if (!current) {
        std::string id = new_session_id();
        if (auto ok = write_editor_session_meta(app, id); !ok) return fail(ok.error());
        current = std::move(id);
    }

    dir = editor_sessions_dir(app);
    if (!dir) return fail(dir.error());
    std::string folder = *dir + "/" + *current;
    EditorSession session{*current, {}};
    if (!path_exists(folder)) return session;

    auto paths = list_segment_files(folder);
    if (!paths) return fail("Failed to read editor session directory: " + paths.error());
    std::sort(paths->begin(), paths->end());
    for (const std::string& path : *paths) {
        auto text = read_file(path);
        if (!text) return fail("Failed to read editor session segment: " + text.error());
        auto segment = editor_session_segment_from_json(*text);
        if (!segment) return fail("Failed to parse editor session segment: " + segment.error());
        if (segment->sessionId != *current) continue;
        for (EditorSessionMessage& message : segment->messages) session.messages.push_back(std::move(message));
    }
    return session;
}

Status save_editor_session(shell::App& app, const std::string& session_id,
                           std::vector<EditorSessionMessage> messages) {
    if (auto ok = validate_session_id(session_id); !ok) return ok;
    if (auto ok = write_editor_session_meta(app, session_id); !ok) return ok;
    auto dir = editor_sessions_dir(app);
    if (!dir) return fail(dir.error());
    std::string folder = *dir + "/" + session_id;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to create editor session directory: " + ec.message());
    auto names = list_names(folder);
    if (!names) return fail("Failed to inspect editor session directory: " + names.error());

    int64_t seconds = now_seconds();
    std::set<std::string> written;
    uint64_t index = 0;
    for (std::vector<EditorSessionMessage>& part : split_into_segments(std::move(messages))) {
        EditorSessionSegment segment{session_id, index, std::move(part), seconds, seconds};
        // The writer repairs text that is not UTF-8 and cannot fail.
        std::string text = serialize_editor_session_segment(segment);
        std::string name = segment_file_name(index);
        if (auto ok = replace_file(folder, name, text); !ok)
            return fail("Failed to write editor session segment: " + ok.error());
        written.insert(std::move(name));
        ++index;
    }

    // Only now that the whole conversation is in place: the old segments beyond it, and the
    // temporary files of a save that was cut short.
    for (const std::string& name : *names) {
        bool old_segment = is_segment_file_name(name) && !written.contains(name);
        if (!old_segment && !is_stale_temp_segment(name)) continue;
        std::string path = folder + "/" + name;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && old_segment)
            return fail("Failed to remove old editor session segment: " + errno_text(errno));
    }
    return {};
}

}  // namespace zelvora::editor
