// The native dialog facility: GtkFileChooserNative pickers and a two-button GtkMessageDialog.
//
// Every dialog is shown on the main thread and answered through its response signal; nothing
// waits in a nested main loop. Callers on other threads have the dialog posted to the main
// thread. In test builds, when ZELVORA_TEST_DIALOGS names a file, dialogs are not shown:
// each one takes the next answer of that file and is recorded (see ScriptedDialogAnswers).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace zelvora::gtk {

enum class PickerKind { Folder, Folders, Files };

// Where each picker opens: where its previous answer in this run points to (the folder a
// one-folder picker chose; the folder holding the first item that the other pickers chose),
// while that still is a folder, else the home folder. A dialog that opens on GTK's "Recent" view
// has no current folder, so a path typed into it leads nowhere. Pickers are told apart by kind
// and title: each picker of the program has a title of its own. Used on the main thread only.
class PickerStartFolders {
public:
    std::string start_folder(PickerKind kind, const std::string& title, const std::string& home) const;
    // The entries of an answer as the dialog gave them; those that are no absolute local path
    // (a URL of a remote place) leave what was remembered as it is.
    void remember(PickerKind kind, const std::string& title, const std::vector<std::string>& picked);

private:
    std::map<std::pair<PickerKind, std::string>, std::string> folders_;
};

class GtkDialogs final : public shell::Dialogs {
public:
    using Post = std::function<Status(std::function<void()>)>;
    explicit GtkDialogs(Post post);
    ~GtkDialogs() override;

    void pick_folder(shell::FileDialogOptions opts,
                     std::function<void(std::optional<std::string>)> done) override;
    void pick_folders(shell::FileDialogOptions opts,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void pick_files(shell::FileDialogOptions opts,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override;
    Status ask(shell::MessageDialogOptions opts, std::function<void(bool)> done) override;

    class Scripted;

private:
    using Kind = PickerKind;
    void pick(Kind kind, shell::FileDialogOptions opts,
              std::function<void(std::optional<std::vector<std::string>>)> done);
    Status on_main(std::function<void()> job);

    Post post_;
    std::unique_ptr<Scripted> scripted_;
    // Shared with the dialogs still open, whose answers it remembers.
    std::shared_ptr<PickerStartFolders> start_folders_ = std::make_shared<PickerStartFolders>();
};

#ifdef ZELVORA_TEST_BUILD
// The test seam's file: a JSON array with one answer per dialog, taken in the order the dialogs
// are asked (the file is read again for every dialog, so a test may append answers while the
// program runs). A picker's answer is null (cancelled), a path, or an array of paths; a message
// dialog's answer is true (first button) or false. A dialog beyond the end of the array is
// cancelled. Every dialog asked is appended as one JSON line to the file's name + ".log":
// {"kind": "folder"|"folders"|"files"|"message", "title", "owner" (label or null), and for a
// message dialog "message", "ok" and "cancel"}.
struct ScriptedDialogAnswers {
    // The answer for the dialog with this index, or null when there is none.
    static nlohmann::json answer_at(const std::string& file, size_t index);
    // A picker's answer as paths (nothing for a cancel); one folder keeps only the first path.
    static std::optional<std::vector<std::string>> as_paths(const nlohmann::json& answer, bool single);
};
#endif

}  // namespace zelvora::gtk
