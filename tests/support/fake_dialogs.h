// Dialogs of the fake shell (support/fake_app.h) that answer from a queue of scripted answers.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace zelvora::shell {

// What a dialog was asked with.
struct DialogRequest {
    std::string kind;  // "pick_folder", "pick_folders", "pick_files" or "ask"
    std::string title;
    std::string message;       // ask only
    std::string ok_label;      // ask only
    std::string cancel_label;  // ask only
    std::string owner;         // the owner window's label, empty when none
};

// Answers dialogs from a queue. An answer is a JSON value: null (cancelled), a text (one path
// or URL), an array of texts (several), or a boolean (the ok or cancel button of `ask`). A picker
// given a text where it picks several gets a list of one; a single picker given an array gets its
// first element. An empty queue answers as cancelled. Callable from any thread; the answer is
// given on the calling thread unless answers are held.
class FakeDialogs : public Dialogs {
public:
    void pick_folder(FileDialogOptions opts,
                     std::function<void(std::optional<std::string>)> done) override;
    void pick_folders(FileDialogOptions opts,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void pick_files(FileDialogOptions opts,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override;
    Status ask(MessageDialogOptions opts, std::function<void(bool)> done) override;

    // ---- for tests ----
    void push_answer(nlohmann::json answer);
    void set_answers(const nlohmann::json& array);  // replaces the queue with the array's elements
    std::vector<DialogRequest> requests() const;
    size_t request_count() const;
    // `ask` fails with the text (and never answers) until cleared.
    void fail_ask(std::optional<std::string> text);
    // While held, answers wait until release_answers(), which gives them on the calling thread.
    void hold_answers(bool hold);
    size_t release_answers();
    size_t held_count() const;

private:
    nlohmann::json next_answer(DialogRequest request);
    void deliver(std::function<void()> answer);

    mutable std::mutex mutex_;
    std::deque<nlohmann::json> answers_;
    std::vector<DialogRequest> requests_;
    std::optional<std::string> ask_failure_;
    bool hold_ = false;
    std::vector<std::function<void()>> held_;
};

}  // namespace zelvora::shell
