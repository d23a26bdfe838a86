/*
 * Records how a command call was answered in a CallOutcome shared by the responder and the test.
 * resolve, reject and resolve_json_text all end in answer(), which stores the first answer under
 * the outcome's mutex and wakes threads in wait(). The readers parse the stored text back into
 * JSON.
 */
#include "support/fake_responder.h"

#include <utility>

namespace zelvora::shell {

using nlohmann::json;

namespace {

// Invalid UTF-8 is replaced instead of making dump throw, which matters in the destructor, where
// an escaping exception would end the program.
std::string dump_safe(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

bool CallOutcome::answered() const {
    std::lock_guard lock(mutex);
    return answers > 0;
}

bool CallOutcome::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return answers > 0; });
}

std::optional<std::string> CallOutcome::error() const {
    std::lock_guard lock(mutex);
    if (answers == 0 || ok) return std::nullopt;
    // With exceptions off, text that is not valid JSON, possible through resolve_json_text, parses
    // to a discarded value, which is not a string.
    json value = json::parse(text, nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

json CallOutcome::value() const {
    std::lock_guard lock(mutex);
    if (answers == 0) return json();
    return json::parse(text, nullptr, false);
}

FakeResponder::FakeResponder(std::string command, std::shared_ptr<CallOutcome> outcome)
    : command_(std::move(command)), outcome_(std::move(outcome)) {}

FakeResponder::~FakeResponder() {
    bool unanswered;
    {
        std::lock_guard lock(outcome_->mutex);
        unanswered = outcome_->answers == 0;
        // The flag is set before the rejection, so a thread woken by it already sees dropped;
        // answer() locks the same mutex and so must wait for this block to end.
        if (unanswered) outcome_->dropped = true;
    }
    if (unanswered) answer(false, dump_safe(json("command " + command_ + " was dropped without an answer")));
}

void FakeResponder::resolve(const json& value) { answer(true, dump_safe(value)); }
void FakeResponder::reject(const json& value) { answer(false, dump_safe(value)); }
void FakeResponder::resolve_json_text(const std::string& text) { answer(true, text); }

void FakeResponder::answer(bool ok, std::string text) {
    {
        std::lock_guard lock(outcome_->mutex);
        if (outcome_->answers++ == 0) {
            outcome_->ok = ok;
            outcome_->text = std::move(text);
        }
    }
    outcome_->changed.notify_all();
}

FakeCall make_call(std::string name, json args, WindowPtr window) {
    auto outcome = std::make_shared<CallOutcome>();
    FakeCall call;
    // The responder gets a copy of name here, before the next line moves it away.
    call.invoke.responder = std::make_shared<FakeResponder>(name, outcome);
    call.invoke.name = std::move(name);
    call.invoke.payload.json = std::move(args);
    call.invoke.window = std::move(window);
    call.outcome = std::move(outcome);
    return call;
}

FakeCall make_raw_call(std::string name, std::string bytes, WindowPtr window) {
    FakeCall call = make_call(std::move(name), json::object(), std::move(window));
    call.invoke.payload.raw = std::move(bytes);
    return call;
}

}  // namespace zelvora::shell
