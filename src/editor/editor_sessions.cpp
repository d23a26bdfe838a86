#include "editor/editor_sessions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/file_ops.h"
#include "shared/clock.h"
#include "shared/records_json.h"
#include "shared/result.h"
#include "shared/text.h"
#include "storage/db.h"

namespace zelvora::editor {
namespace {

using platform::FileDescriptor;

constexpr std::string_view kSessionsFolder = "editor-sessions";
constexpr std::string_view kMetaFile = "meta.json";
// Held exclusively by a save from start to end, and shared by a load, so that saves run one at a
// time and a load never meets the old folder of a save half removed. Only a regular file is
// taken, and its open never waits: a FIFO planted here would otherwise hold the main thread until
// a writer came.
constexpr std::string_view kLockFile = ".lock";
// A save builds the new session folder beside the live one as "." + id + this + six characters;
// once swapped in, the same name holds the old folder until it is removed.
constexpr std::string_view kSaveInfix = ".save-";
constexpr size_t kUserMessagesPerSegment = 100;

std::string too_large_text(size_t size) {
    return "the text has " + std::to_string(size) + " bytes, more than the " +
           std::to_string(kMaxEditorSessionFileBytes) + " a stored file may have";
}

// Non-empty, only ASCII letters, digits, "-" and "_"; else "Invalid editor session id".
Status validate_session_id(std::string_view id) {
    bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!ok) return fail("Invalid editor session id");
    return {};
}

// A name that begins "segment-" and ends ".json" (letter case matters) and is valid UTF-8.
bool is_segment_file_name(std::string_view name) {
    return name.starts_with("segment-") && name.ends_with(".json") && is_valid_utf8(name);
}

// The session id of a folder a save left beside the live one, or nothing for any other name.
std::optional<std::string> saved_folder_owner(std::string_view name) {
    if (!name.starts_with('.') || name.size() < kSaveInfix.size() + 6 + 2) return std::nullopt;
    std::string_view head = name.substr(1, name.size() - 1 - 6);
    if (!head.ends_with(kSaveInfix)) return std::nullopt;
    std::string_view id = head.substr(0, head.size() - kSaveInfix.size());
    if (!validate_session_id(id)) return std::nullopt;
    return std::string(id);
}

// Removes what a save leaves under a saved name in the open sessions folder, beside the live
// folder `live`. Anything there that is not a folder (a link planted there too) goes as the entry
// itself, never what it points at. Of a folder, only what a save puts there goes: segments and
// temporaries, whatever their kind, and the files that the live folder holds too; then the folder
// itself, when that emptied it. Anything else is the only copy of an entry kept in the session
// folder (a save was killed before it carried a folder over): it stays where it is, and so does
// the folder; nothing is ever moved out of it. A folder without its owner's write permission (the
// session folder was read-only when it was swapped out) gets it back first.
void remove_saved_folder(int sessions, const std::string& name, const std::string& live) {
    auto st = platform::file_info_at(sessions, name);
    if (!st) return;
    if (st->kind != platform::FileKind::Directory) {
        (void)platform::remove_entry_at(sessions, name, platform::EntryKind::File);
        return;
    }
    auto folder = platform::open_directory_at(sessions, name);
    if (!folder) return;
    if ((st->permissions & S_IRWXU) != S_IRWXU) (void)platform::set_mode(folder->get(), st->permissions | S_IRWXU);
    auto live_folder = platform::open_directory_at(sessions, live);
    for (const std::string& entry : platform::list_directory(folder->get()).value_or(std::vector<std::string>{})) {
        bool ours = is_segment_file_name(entry) || platform::is_temporary_file_name(entry);
        if (!ours && live_folder) {
            auto here = platform::file_info_at(folder->get(), entry);
            if (here && here->kind != platform::FileKind::Directory) {
                auto there = platform::file_info_at(live_folder->get(), entry);
                if (there) ours = platform::same_file(*here, *there);
            }
        }
        if (ours) (void)platform::remove_tree_at(folder->get(), entry);
    }
    (void)platform::remove_entry_at(sessions, name, platform::EntryKind::Folder);
}

// What a killed save left in the open sessions folder: temporaries of "meta.json", and the
// folders it was building or retiring.
void remove_leftovers(int sessions) {
    auto names = platform::list_directory(sessions);
    if (!names) return;
    for (const std::string& name : *names) {
        if (platform::is_temporary_file_name(name) && name.starts_with("." + std::string(kMetaFile))) {
            (void)platform::remove_entry_at(sessions, name, platform::EntryKind::File);
            continue;
        }
        if (auto owner = saved_folder_owner(name)) remove_saved_folder(sessions, name, *owner);
    }
}

// Makes the new folder of a save beside the live one. Error: the system's text.
Result<std::string> make_staged_folder(const std::string& dir, const std::string& id) {
    auto made = platform::make_unique_folder(dir + "/." + id + std::string(kSaveInfix));
    if (!made) return fail(std::move(made.error().message));
    return made->substr(dir.size() + 1);
}

std::string name_in(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

// The path of "editor-sessions" in the application-data folder, created when missing.
Result<std::string> editor_sessions_dir(shell::App& app) {
    auto app_dir = TRY(storage::resolve_app_data_dir(app));
    std::string dir = app_dir + "/" + std::string(kSessionsFolder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Failed to create editor sessions directory: " + ec.message());
    return dir;
}

// Makes `id` the current conversation in "meta.json".
Status write_editor_session_meta(shell::App& app, std::string_view id) {
    TRY(validate_session_id(id));
    std::string text = serialize_editor_session_meta(EditorSessionMeta{std::string(id), now_unix_seconds()});
    // A file that no load could read back is not written.
    if (text.size() > kMaxEditorSessionFileBytes)
        return fail("Failed to serialize editor session metadata: " + too_large_text(text.size()));
    auto dir = TRY(editor_sessions_dir(app));
    if (auto ok = platform::write_file_atomically(name_in(dir, kMetaFile), text); !ok)
        return fail("Failed to write editor session metadata: " + ok.error().message);
    return {};
}

// A new session id: "session-" + nanoseconds since the Unix epoch (0 before it).
std::string new_session_id() {
    // A 64-bit count of nanoseconds lasts until 2262, well within the 128 bits asked for.
    return "session-" + std::to_string(now_unix_nanos());
}

}  // namespace

std::string segment_file_name(uint64_t index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "segment-" + digits + ".json";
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

Result<EditorSession> load_editor_session(shell::App& app) {
    auto dir = TRY(editor_sessions_dir(app));
    auto sessions = platform::open_directory(dir);
    if (!sessions) return fail("Failed to read editor session metadata: " + sessions.error().message);
    // A save in progress finishes first (no save has ever run when there is no lock file).
    auto lock = platform::lock_file_at(sessions->get(), std::string(kLockFile), platform::LockMode::Shared, false);
    if (!lock && lock.error().code != ENOENT) return fail("Failed to read editor session metadata: " + lock.error().message);

    // No entry of the store is followed when it is a link: what it points at is not the store's.
    const std::string meta_name(kMetaFile);
    std::optional<std::string> current;
    if (platform::file_info_at(sessions->get(), meta_name)) {
        auto text = platform::read_regular_file_at(sessions->get(), meta_name, kMaxEditorSessionFileBytes,
                                                   platform::Links::Refuse);
        if (!text) return fail("Failed to read editor session metadata: " + text.error().message);
        auto meta = editor_session_meta_from_json(*text);
        if (meta && validate_session_id(meta->currentSessionId)) current = std::move(meta->currentSessionId);
    }
    if (!current) {
        std::string id = new_session_id();
        TRY(write_editor_session_meta(app, id));
        current = std::move(id);
    }

    dir = TRY(editor_sessions_dir(app));
    EditorSession session{*current, {}};
    if (!platform::file_info_at(sessions->get(), *current)) return session;

    // Every segment is read through this one open folder: a save that swaps in a new folder
    // meanwhile does not mix the two.
    auto opened = platform::open_directory_at(sessions->get(), *current);
    if (!opened) return fail("Failed to read editor session directory: " + opened.error().message);
    auto names = platform::list_directory(opened->get());
    if (!names) return fail("Failed to read editor session directory: " + names.error().message);
    std::erase_if(*names, [](const std::string& name) { return !is_segment_file_name(name); });
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        auto text = platform::read_regular_file_at(opened->get(), name, kMaxEditorSessionFileBytes, platform::Links::Refuse);
        if (!text) return fail("Failed to read editor session segment: " + text.error().message);
        auto segment = editor_session_segment_from_json(*text);
        if (!segment) return fail("Failed to parse editor session segment: " + segment.error());
        if (segment->sessionId != *current) continue;
        for (EditorSessionMessage& message : segment->messages) session.messages.push_back(std::move(message));
    }
    return session;
}

// A save builds the whole new session folder under a temporary name beside the live one, swaps
// it in with one rename, then names the conversation in "meta.json" and removes the old folder.
// Killed at any point, the live folder and "meta.json" are the old conversation or the new one,
// whole; the next save removes what the killed one left, as it does an old folder that could not
// be removed.
Status save_editor_session(shell::App& app, const std::string& session_id,
                           std::vector<EditorSessionMessage> messages) {
    TRY(validate_session_id(session_id));
    auto dir = TRY(editor_sessions_dir(app));
    auto folder_failure = [](const std::string& cause) {
        return fail("Failed to create editor session directory: " + cause);
    };
    auto sessions = platform::open_directory(dir);
    if (!sessions) return folder_failure(sessions.error().message);
    auto lock = platform::lock_file_at(sessions->get(), std::string(kLockFile), platform::LockMode::Exclusive, true);
    if (!lock) return folder_failure(lock.error().message);
    remove_leftovers(sessions->get());

    // The segments, checked before anything is written.
    int64_t seconds = now_unix_seconds();
    std::vector<std::string> texts;
    uint64_t index = 0;
    for (std::vector<EditorSessionMessage>& part : split_into_segments(std::move(messages))) {
        // The writer repairs text that is not UTF-8 and cannot fail.
        texts.push_back(serialize_editor_session_segment({session_id, index++, std::move(part), seconds, seconds}));
        if (texts.back().size() > kMaxEditorSessionFileBytes)
            return fail("Failed to serialize editor session segment: " + too_large_text(texts.back().size()));
    }

    auto staged_name = make_staged_folder(dir, session_id);
    if (!staged_name) return folder_failure(staged_name.error());
    const std::string staged = name_in(dir, *staged_name);
    // Whatever is left under the staged name when this returns: the new folder unused, or the old
    // one swapped out.
    struct Remove {
        int sessions;
        std::string name;
        std::string live;
        ~Remove() {
            if (!name.empty()) remove_saved_folder(sessions, name, live);
        }
    } staged_cleanup{sessions->get(), *staged_name, session_id};

    for (size_t k = 0; k < texts.size(); ++k) {
        if (auto ok = platform::write_new_file(name_in(staged, segment_file_name(k)), texts[k]); !ok)
            return fail("Failed to write editor session segment: " + ok.error().message);
    }
    // The files of the live folder that are not segments stay, and come into the new folder.
    auto exchanged = platform::exchange_directories(sessions->get(), *staged_name, session_id, [](std::string_view name) {
        // Temporaries of an earlier kind of save are left behind with the old folder.
        return !is_segment_file_name(name) && !platform::is_temporary_file_name(name);
    });
    if (!exchanged) {
        if (exchanged.error().step == platform::ExchangeStep::Inspect)
            return fail("Failed to inspect editor session directory: " + exchanged.error().error.message);
        return folder_failure(exchanged.error().error.message);
    }
    const bool old = *exchanged;
    if (!old) staged_cleanup.name.clear();

    TRY(write_editor_session_meta(app, session_id));

    // The new conversation is the current one now, so the save has succeeded whatever becomes of
    // the old folder: what of it cannot be removed now is a leftover for the next save.
    return {};
}

}  // namespace zelvora::editor
