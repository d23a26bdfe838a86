/*
 * Turns each dialog call into a recorded request plus one scripted answer for the caller's
 * callback. Pickers and ask share one path: next_answer logs the request and takes the front of
 * the queue under mutex_, the JSON is converted to the type the callback expects, and deliver runs
 * the callback at once or stores it for release_answers.
 */
#include "support/fake_dialogs.h"

#include <utility>

namespace zelvora::shell {

using nlohmann::json;

// The request is logged even when the queue is empty; the null returned then becomes a cancelled
// picker or a false from ask.
json FakeDialogs::next_answer(DialogRequest request) {
    // Called with mutex_ held.
    requests_.push_back(std::move(request));
    if (answers_.empty()) return nullptr;
    json answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

// Only the hold check and the store happen under the lock: answer() may open another dialog or
// push answers, which would deadlock on the non-recursive mutex_.
void FakeDialogs::deliver(std::function<void()> answer) {
    {
        std::lock_guard lock(mutex_);
        if (hold_) {
            held_.push_back(std::move(answer));
            return;
        }
    }
    answer();
}

namespace {

// Anything but a text or an array means cancelled. Items that are not texts are skipped, so ["a",
// 1, "b"] gives a and b, and [1] gives an empty list, not a cancellation.
std::optional<std::vector<std::string>> as_list(const json& answer) {
    if (answer.is_string()) return std::vector<std::string>{answer.get<std::string>()};
    if (!answer.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : answer) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<std::string> as_single(const json& answer) {
    if (answer.is_string()) return answer.get<std::string>();
    if (answer.is_array() && !answer.empty() && answer.front().is_string()) {
        return answer.front().get<std::string>();
    }
    return std::nullopt;
}

std::string owner_label(const WindowPtr& owner) { return owner ? owner->label() : std::string(); }

}  // namespace

void FakeDialogs::pick_folder(FileDialogOptions opts,
                              std::function<void(std::optional<std::string>)> done) {
    json answer;
    {
        std::lock_guard lock(mutex_);
        answer = next_answer({"pick_folder", opts.title, {}, {}, {}, owner_label(opts.owner)});
    }
    deliver([done = std::move(done), picked = as_single(answer)] { done(picked); });
}

void FakeDialogs::pick_folders(FileDialogOptions opts,
                               std::function<void(std::optional<std::vector<std::string>>)> done) {
    json answer;
    {
        std::lock_guard lock(mutex_);
        answer = next_answer({"pick_folders", opts.title, {}, {}, {}, owner_label(opts.owner)});
    }
    deliver([done = std::move(done), picked = as_list(answer)] { done(picked); });
}

void FakeDialogs::pick_files(FileDialogOptions opts,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
    json answer;
    {
        std::lock_guard lock(mutex_);
        answer = next_answer({"pick_files", opts.title, {}, {}, {}, owner_label(opts.owner)});
    }
    deliver([done = std::move(done), picked = as_list(answer)] { done(picked); });
}

Status FakeDialogs::ask(MessageDialogOptions opts, std::function<void(bool)> done) {
    json answer;
    {
        std::lock_guard lock(mutex_);
        DialogRequest request{"ask",           opts.title,        opts.message,
                              opts.ok_label,   opts.cancel_label, owner_label(opts.owner)};
        // A scripted failure logs the request but takes nothing from the answer queue, so the
        // front answer stays for the next dialog; done is not called.
        if (ask_failure_) {
            requests_.push_back(std::move(request));
            return fail(*ask_failure_);
        }
        answer = next_answer(std::move(request));
    }
    // An answer that is not a boolean, null included, counts as the cancel button.
    bool ok = answer.is_boolean() && answer.get<bool>();
    deliver([done = std::move(done), ok] { done(ok); });
    return {};
}

void FakeDialogs::push_answer(json answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void FakeDialogs::set_answers(const json& array) {
    std::lock_guard lock(mutex_);
    answers_.clear();
    if (!array.is_array()) return;
    for (const auto& item : array) answers_.push_back(item);
}

std::vector<DialogRequest> FakeDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeDialogs::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakeDialogs::fail_ask(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    ask_failure_ = std::move(text);
}

// Turning the hold off does not deliver what is already stored; release_answers does that.
void FakeDialogs::hold_answers(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

size_t FakeDialogs::release_answers() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    // The list was swapped out first, so answers held by dialogs opened from these callbacks land
    // in the emptied held_ and are not in the returned count.
    for (auto& answer : held) answer();
    return held.size();
}

size_t FakeDialogs::held_count() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

}  // namespace zelvora::shell
