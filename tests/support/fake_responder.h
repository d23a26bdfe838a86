// A recording responder and the calls made with it, as the shell would deliver them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace zelvora::shell {

// What a call was answered with, kept apart from the responder so that it outlives it.
struct CallOutcome {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int answers = 0;  // every answer given, also the ignored later ones
    bool ok = false;
    std::string text;    // the compact JSON of the first answer
    bool dropped = false;  // the responder went away unanswered

    bool answered() const;
    // Waits until answered; false on timeout.
    bool wait(std::chrono::milliseconds timeout) const;
    // The error text when the call was rejected with a JSON string, else nothing.
    std::optional<std::string> error() const;
    // The first answer's JSON value.
    nlohmann::json value() const;
};

// Records the first answer; later answers are counted and ignored. Destroyed unanswered, it
// rejects with "command <name> was dropped without an answer" and marks the outcome dropped.
class FakeResponder : public Responder {
public:
    explicit FakeResponder(std::string command = {},
                           std::shared_ptr<CallOutcome> outcome = std::make_shared<CallOutcome>());
    ~FakeResponder() override;
    void resolve(const nlohmann::json& value) override;
    void reject(const nlohmann::json& value) override;
    void resolve_json_text(const std::string& text) override;

    const std::shared_ptr<CallOutcome>& outcome() const { return outcome_; }

private:
    void answer(bool ok, std::string text);
    std::string command_;
    std::shared_ptr<CallOutcome> outcome_;
};

// A call as the shell would deliver it, with a recording responder.
struct FakeCall {
    Invoke invoke;
    std::shared_ptr<CallOutcome> outcome;
};
FakeCall make_call(std::string name, nlohmann::json args = nlohmann::json::object(),
                   WindowPtr window = nullptr);
// The same with a raw byte payload.
FakeCall make_raw_call(std::string name, std::string bytes, WindowPtr window = nullptr);

}  // namespace zelvora::shell
