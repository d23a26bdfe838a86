// The native dialog facility: GtkFileChooserNative pickers and a two-button GtkMessageDialog.
//
// Every dialog is shown on the main thread and answered through its response signal; nothing
// waits in a nested main loop. Callers on other threads have the dialog posted to the main
// thread. In test builds, when ZELVORA_TEST_DIALOGS names a file, dialogs are not shown:
// each one takes the next answer of that file and is recorded (see ScriptedDialogAnswers).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace zelvora::gtk {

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
    enum class Kind { Folder, Folders, Files };
    void pick(Kind kind, shell::FileDialogOptions opts,
              std::function<void(std::optional<std::vector<std::string>>)> done);
    Status on_main(std::function<void()> job);

    Post post_;
    std::unique_ptr<Scripted> scripted_;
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
