/*
 * Shows native pickers and message dialogs and hands each answer to a callback. A request becomes
 * a job that runs at once on the main thread or is posted there; the job opens the dialog and
 * passes a heap-allocated request to its response signal, whose handler frees the request and
 * calls back. Accepted picker answers also feed the remembered start folders, which the next
 * picker of the same kind and title reads. In test builds a scripted answer can take the dialog's
 * place, and it too is delivered by a posted job.
 */
#include "gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "gtk/gtk_main_queue.h"
#include "gtk/gtk_window.h"

namespace zelvora::gtk {

using nlohmann::json;

namespace {

// Null when there is no owner, when it is not a window of this shell or when it is already
// destroyed; the dialog then opens without a parent. Called inside the job, so a window closed
// while the job was queued is noticed.
GtkWindow* owner_window(const shell::WindowPtr& owner) {
    auto* window = dynamic_cast<GtkShellWindow*>(owner.get());
    return window && !window->destroyed() ? window->gtk_window() : nullptr;
}

using PathsDone = std::function<void(std::optional<std::vector<std::string>>)>;

struct ChooserRequest {
    // Each open picker has one request, which its response handler takes over and frees, so that
    // handler must run once per dialog. The shared start folders stay alive through it even if
    // GtkDialogs goes first.
    PathsDone done;
    std::shared_ptr<PickerStartFolders> start_folders;
    PickerKind kind;
    std::string title;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<ChooserRequest> request(static_cast<ChooserRequest*>(data));
    // Stays empty for anything but an accept, which tells a cancel from an empty list.
    std::optional<std::vector<std::string>> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        picked.emplace();
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* it = files; it; it = it->next) {
            GFile* file = G_FILE(it->data);
            char* path = g_file_get_path(file);
            // A place without a local path is passed on as its URI; if it comes first, remember()
            // ignores the answer because a URI is not an absolute path.
            if (path) {
                picked->push_back(path);
                g_free(path);
            } else {
                char* uri = g_file_get_uri(file);
                picked->push_back(uri ? uri : "");
                g_free(uri);
            }
        }
        g_slist_free_full(files, g_object_unref);
        request->start_folders->remember(request->kind, request->title, *picked);
    }
    // The dialog is released once its signal emission is over.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer d) -> gboolean {
        g_object_unref(d);
        return G_SOURCE_REMOVE;
    }, dialog, nullptr);
    if (request->done) request->done(std::move(picked));
}

struct MessageRequest {
    std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageRequest> request(static_cast<MessageRequest*>(data));
    // Gone before the callback runs, since that may open the next dialog. Closing the window
    // instead of pressing a button gives a response other than OK and so counts as false.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (request->done) request->done(response == GTK_RESPONSE_OK);
}

}  // namespace

// ---- where a picker opens ----------------------------------------------------------------------

std::string PickerStartFolders::start_folder(PickerKind kind, const std::string& title,
                                             const std::string& home) const {
    auto it = folders_.find({kind, title});
    if (it != folders_.end() && g_file_test(it->second.c_str(), G_FILE_TEST_IS_DIR)) return it->second;
    return home;
}

void PickerStartFolders::remember(PickerKind kind, const std::string& title, const std::vector<std::string>& picked) {
    // Just the first entry is looked at, so a remote place in front hides a local path after it.
    if (picked.empty() || !g_path_is_absolute(picked.front().c_str())) return;
    const std::string& first = picked.front();
    if (kind == PickerKind::Folder) {
        folders_[{kind, title}] = first;
        return;
    }
    // For files picked as /data/pics/a.png and /data/pics/b.png this keeps /data/pics; the picker
    // of several folders keeps the parent too, so /data/pics gives /data.
    char* parent = g_path_get_dirname(first.c_str());
    folders_[{kind, title}] = parent;
    g_free(parent);
}

// ---- test seam --------------------------------------------------------------------------------

#ifdef ZELVORA_TEST_BUILD

json ScriptedDialogAnswers::answer_at(const std::string& file, size_t index) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    json answers = json::parse(text.str(), nullptr, false);
    if (answers.is_discarded() || !answers.is_array() || index >= answers.size()) return nullptr;
    return answers[index];
}

// Array entries that are not strings are skipped. An empty array is an accepted empty list for the
// pickers of several items but a cancel for the one-folder picker, which takes just /a from ["/a",
// "/b"].
std::optional<std::vector<std::string>> ScriptedDialogAnswers::as_paths(const json& answer, bool single) {
    std::vector<std::string> paths;
    if (answer.is_string()) {
        paths.push_back(answer.get<std::string>());
    } else if (answer.is_array()) {
        for (auto& entry : answer)
            if (entry.is_string()) paths.push_back(entry.get<std::string>());
    } else {
        return std::nullopt;
    }
    if (single) {
        if (paths.empty()) return std::nullopt;
        paths.resize(1);
    }
    return paths;
}

class GtkDialogs::Scripted {
public:
    explicit Scripted(std::string file) : file_(std::move(file)) {}

    json next(json asked) {
        // Held through the log write too, so the log's lines stand in the order of the indexes.
        // One count serves pickers and message dialogs alike.
        std::lock_guard lock(mutex_);
        size_t index = count_++;
        std::ofstream log(file_ + ".log", std::ios::app | std::ios::binary);
        log << asked.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
        return ScriptedDialogAnswers::answer_at(file_, index);
    }

private:
    std::mutex mutex_;
    std::string file_;
    size_t count_ = 0;
};

namespace {
json owner_label(const shell::WindowPtr& owner) {
    return owner ? json(owner->label()) : json(nullptr);
}
}  // namespace

#else

// Empty but defined, because the destructor of GtkDialogs deletes scripted_ and needs the complete
// type.
class GtkDialogs::Scripted {};

#endif

// ---- the facility -----------------------------------------------------------------------------

GtkDialogs::GtkDialogs(Post post) : post_(std::move(post)) {
#ifdef ZELVORA_TEST_BUILD
    if (const char* file = std::getenv("ZELVORA_TEST_DIALOGS"); file && *file)
        scripted_ = std::make_unique<Scripted>(file);
#endif
}

GtkDialogs::~GtkDialogs() = default;

// Success means that the job ran or was queued, not that a dialog has been answered. On the main
// thread the job runs before this returns.
Status GtkDialogs::on_main(std::function<void()> job) {
    if (is_main_thread()) {
        job();
        return {};
    }
    if (!post_) return fail("dialogs can only be shown on the main thread");
    return post_(std::move(job));
}

void GtkDialogs::pick(Kind kind, shell::FileDialogOptions opts, PathsDone done) {
    // The callback is shared because both the job and the failure path below may need it, and a
    // posted job must be copyable to fit a std::function.
    auto shared_done = std::make_shared<PathsDone>(std::move(done));
#ifdef ZELVORA_TEST_BUILD
    if (scripted_) {
        // Indexed by the kind's value, so the order must match PickerKind.
        const char* names[] = {"folder", "folders", "files"};
        json asked = {{"kind", names[int(kind)]}, {"title", opts.title}, {"owner", owner_label(opts.owner)}};
        json answer = scripted_->next(std::move(asked));
        auto paths = ScriptedDialogAnswers::as_paths(answer, kind == Kind::Folder);
        // Answered from the loop, later, like the response signal of a real dialog.
        auto job = [shared_done, paths] { (*shared_done)(paths); };
        if (!post_ || !post_(job)) (*shared_done)(std::nullopt);
        return;
    }
#endif
    // Captures copies and the shared start folders, not this, so a queued job does not depend on
    // the GtkDialogs object.
    auto job = [kind, opts, shared_done, start_folders = start_folders_] {
        GtkFileChooserAction action =
            kind == Kind::Files ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            opts.title.c_str(), owner_window(opts.owner), action, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), kind != Kind::Folder);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        std::string folder = start_folders->start_folder(kind, opts.title, g_get_home_dir());
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
        // From here the response handler owns the request. It also releases the dialog, which is
        // not freed by being closed.
        auto* request = new ChooserRequest{*shared_done, start_folders, kind, opts.title};
        g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), request);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    };
    // Nobody may wait for a dialog that can no longer be shown: that counts as a cancel.
    if (!on_main(job)) (*shared_done)(std::nullopt);
}

void GtkDialogs::pick_folder(shell::FileDialogOptions opts, std::function<void(std::optional<std::string>)> done) {
    pick(Kind::Folder, std::move(opts), [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
        if (paths && !paths->empty())
            done(std::move(paths->front()));
        else
            done(std::nullopt);
    });
}

void GtkDialogs::pick_folders(shell::FileDialogOptions opts, PathsDone done) {
    pick(Kind::Folders, std::move(opts), std::move(done));
}

void GtkDialogs::pick_files(shell::FileDialogOptions opts, PathsDone done) {
    pick(Kind::Files, std::move(opts), std::move(done));
}

// Unlike pick(), which answers a refused post with a cancel, this returns the failure and leaves
// the callback uncalled.
Status GtkDialogs::ask(shell::MessageDialogOptions opts, std::function<void(bool)> done) {
    auto shared_done = std::make_shared<std::function<void(bool)>>(std::move(done));
#ifdef ZELVORA_TEST_BUILD
    if (scripted_) {
        json asked = {{"kind", "message"}, {"title", opts.title}, {"owner", owner_label(opts.owner)},
                      {"message", opts.message}, {"ok", opts.ok_label}, {"cancel", opts.cancel_label}};
        json answer = scripted_->next(std::move(asked));
        bool confirmed = answer.is_boolean() && answer.get<bool>();
        if (!post_) return fail("dialogs can only be answered from the main loop");
        return post_([shared_done, confirmed] { (*shared_done)(confirmed); });
    }
#endif
    return on_main([opts, shared_done] {
        GtkWindow* owner = owner_window(opts.owner);
        // The message goes in as an argument to "%s", so percent signs in it are shown as they
        // are.
        GtkWidget* dialog = gtk_message_dialog_new(
            owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", opts.message.c_str());
        if (owner) {
            // Modal to its own window only: a modal dialog's grab holds every window of its window
            // group, and GTK drops a close request to a window outside the grab. With a group of
            // its own for the dialog and its owner, the other windows keep working and each one's
            // close request gets its own prompt.
            GtkWindowGroup* group = gtk_window_group_new();
            gtk_window_group_add_window(group, owner);
            gtk_window_group_add_window(group, GTK_WINDOW(dialog));
            g_object_unref(group);  // the windows hold it
        }
        gtk_window_set_title(GTK_WINDOW(dialog), opts.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), opts.ok_label.c_str(), GTK_RESPONSE_OK);
        gtk_dialog_add_button(GTK_DIALOG(dialog), opts.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        auto* request = new MessageRequest{*shared_done};
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), request);
        gtk_widget_show(dialog);
    });
}

}  // namespace zelvora::gtk
