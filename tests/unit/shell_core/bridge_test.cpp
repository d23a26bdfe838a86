// The route of a call from a page, without a toolkit: the posted messages, the reply envelope,
// the routing of a call through the recording shell (access check, command handler, not found)
// and the single answer of a responder.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell_core/acl.h"
#include "shell_core/bridge.h"
#include "support/fake_app.h"

using namespace zelvora;
using namespace zelvora::shell;
using namespace zelvora::shell_core;
using nlohmann::json;

TEST(BridgeMessage, ReadsNameArgumentsAndBytes) {
    auto call = parse_bridge_message(R"({"cmd":"list_images","args":{"cursor":null,"limit":50}})");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->name, "list_images");
    EXPECT_EQ(call->payload.json, json::parse(R"({"cursor":null,"limit":50})"));
    EXPECT_FALSE(call->payload.raw);

    auto no_args = parse_bridge_message(R"({"cmd":"get_settings"})");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->payload.json, json::object());

    auto bytes = parse_bridge_message(R"({"cmd":"save","raw":"AAEC/w=="})");
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(bytes->payload.raw);
    // AAEC/w== decodes to 00 01 02 FF. The length 4 is passed because a plain C string would end
    // at the leading zero byte.
    EXPECT_EQ(*bytes->payload.raw, std::string("\x00\x01\x02\xff", 4));
}

TEST(BridgeMessage, RefusesMalformedMessages) {
    // The rows fail for different reasons: no JSON, JSON that is not an object, a missing or
    // non-string cmd, a non-string raw, and raw text with a character outside base64.
    for (const char* text : {"", "not json", "[]", "\"text\"", R"({"args":{}})", R"({"cmd":5})",
                             R"({"cmd":"x","raw":5})", R"({"cmd":"x","raw":"AA!="})"}) {
        EXPECT_FALSE(parse_bridge_message(text)) << text;
    }
}

// Each argument is held to the JSON depth limit on its own: the one beyond it is named for the
// command to refuse, the others arrive as sent.
TEST(BridgeMessage, NamesArgumentsNestedTooDeeply) {
    // 60000 levels, far past the 256 allowed. Such nesting can exhaust the stack of code that
    // recurses per level, yet the parser must get through it and still return the call.
    std::string deep = std::string(60000, '[') + std::string(60000, ']');
    auto call = parse_bridge_message(R"({"cmd":"archive_xai_edit","args":{"entry":{"response":)" + deep +
                                     R"(},"x":[[1]]},"extra":)" + deep + "}");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->name, "archive_xai_edit");
    // The deep value sits at entry.response, yet the whole top-level argument entry is left out of
    // json and named in too_deep. The equally deep extra lies outside args and has no effect.
    EXPECT_EQ(call->payload.json, json::parse(R"({"x":[[1]]})"));
    EXPECT_EQ(call->payload.too_deep, std::vector<std::string>{"entry"});

    // 256 levels inside the argument, 258 counting the message and args objects around it; passing
    // shows that the count starts at the argument itself.
    std::string limit = std::string(256, '[') + std::string(256, ']');
    auto at_limit = parse_bridge_message(R"({"cmd":"c","args":{"a":)" + limit + "}}");
    ASSERT_TRUE(at_limit);
    EXPECT_TRUE(at_limit->payload.too_deep.empty());
    EXPECT_EQ(at_limit->payload.json["a"], json::parse(limit));

    EXPECT_FALSE(parse_bridge_message(deep));
}

TEST(BridgeReply, EnvelopesAreJsonAndNeverThrow) {
    EXPECT_EQ(reply_envelope(true, json(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_envelope(false, "Command x not found"), R"({"ok":false,"error":"Command x not found"})");
    // Text that is not valid UTF-8 is replaced rather than failing the answer.
    std::string envelope = reply_envelope(false, std::string("bad \xff byte"));
    // By default nlohmann's dump throws on the byte 0xFF, and accept refuses invalid UTF-8, so
    // this passes only if the byte was replaced on the way out.
    EXPECT_TRUE(json::accept(envelope)) << envelope;
    // Pre-written JSON keeps the key order of its writer.
    EXPECT_EQ(reply_envelope_text(true, R"({"z":1,"a":2})"), R"({"ok":true,"value":{"z":1,"a":2}})");
}

// ---- routing -------------------------------------------------------------------------------------

namespace {

// What a test keeps of a call once route has returned; the outcome is shared, so it stays readable
// after the call itself is gone.
struct Routed {
    std::shared_ptr<CallOutcome> outcome;
    int handler_calls = 0;
};

// One call from the window `label`, delivered through the fake shell with the program's access
// list unless the test set another.
Routed route(FakeApp& app, const std::string& name, const std::string& label, const CommandHandler& handler,
             std::optional<CommandAccessList> access = std::nullopt) {
    // Set before delivery, because the routing reads the list from the application's context when
    // the call arrives.
    app.mutable_context().access = access ? *access : default_command_access();
    auto window = app.add_window(label);
    auto call = make_call(name, json::object(), window);
    Routed out;
    out.outcome = call.outcome;
    app.set_command_handler(handler);
    app.deliver(call.invoke);
    return out;
}

}  // namespace

// A refused key ends in "not allowed by ACL", a key that passes the list in "not found". Access is
// decided first, so is_fullscreen gives the second from zelvora and the first from
// desktop_background.
TEST(BridgeRouting, PluginKeysAreTestedAndNeverReachTheHandler) {
    struct Case {
        const char* name;
        const char* label;
        const char* error;
    } cases[] = {
        {"plugin:window|set_fullscreen", "zelvora", "Command plugin:window|set_fullscreen not allowed by ACL"},
        {"plugin:window|is_fullscreen", "zelvora", "Command plugin:window|is_fullscreen not found"},
        {"plugin:window|is_fullscreen", "desktop_background", "Command plugin:window|is_fullscreen not allowed by ACL"},
        {"plugin:tray|new", "desktop_background", "Command plugin:tray|new not allowed by ACL"},
        {"plugin:dialog|message", "settings", "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:dialog|confirm", "zelvora", "Command plugin:dialog|confirm not allowed by ACL"},
        {"plugin:updater|check", "carousel", "Command plugin:updater|check not allowed by ACL"},
        {"plugin:app|version", "carousel", "Command plugin:app|version not found"},
        {"plugin:app|version", "Carousel", "Command plugin:app|version not allowed by ACL"},
    };
    for (const auto& c : cases) {
        FakeApp app;
        int calls = 0;
        // The handler claims whatever it is given, so a plugin key that leaked through would raise
        // calls above 0.
        auto routed = route(app, c.name, c.label, [&calls](App&, Invoke&) {
            ++calls;
            return true;
        });
        ASSERT_TRUE(routed.outcome->answered()) << c.name;
        EXPECT_FALSE(routed.outcome->ok);
        EXPECT_EQ(routed.outcome->error().value_or("<none>"), c.error) << c.name << " from " << c.label;
        EXPECT_EQ(calls, 0) << c.name;
    }
}

TEST(BridgeRouting, TheAccessCheckReadsTheListOfTheApplication) {
    // The list grants "plugin:dialog|message" to the settings window alone, and denies
    // "plugin:app|version" to it: what every shell checks is this list, not the program's.
    CommandAccessList access;
    access.allowed["plugin:dialog|message"] = {AllowedCommand{"plugin:dialog|message", {"settings"}, {}, true}};
    access.allowed["plugin:app|version"] = {AllowedCommand{"plugin:app|version", {"settings", "carousel"}, {}, true}};
    // settings stands in both lists for this key and must be refused, since denied outweighs
    // allowed; carousel, allowed only, gets past the check to "not found".
    access.denied["plugin:app|version"] = {AllowedCommand{"plugin:app|version", {"settings"}, {}, true}};
    struct Case {
        const char* name;
        const char* label;
        const char* error;
    } cases[] = {
        {"plugin:dialog|message", "settings", "Command plugin:dialog|message not found"},
        {"plugin:dialog|message", "zelvora", "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:app|version", "settings", "Command plugin:app|version not allowed by ACL"},
        {"plugin:app|version", "carousel", "Command plugin:app|version not found"},
        {"plugin:window|is_fullscreen", "zelvora", "Command plugin:window|is_fullscreen not allowed by ACL"},
    };
    for (const auto& c : cases) {
        FakeApp app;
        auto routed = route(app, c.name, c.label, [](App&, Invoke&) { return true; }, access);
        EXPECT_EQ(routed.outcome->error().value_or("<none>"), c.error) << c.name << " from " << c.label;
    }
}

// Names without the plugin prefix skip the access list, so even desktop_background and automation,
// which no default entry names, reach the handler.
TEST(BridgeRouting, OwnCommandsGoToTheHandlerFromEveryWindow) {
    for (const char* label : {"zelvora", "desktop_background", "automation"}) {
        FakeApp app;
        std::string seen_label;
        auto routed = route(app, "get_settings", label, [&](App&, Invoke& call) {
            seen_label = call.window->label();
            call.responder->resolve(json{{"ok", 1}});
            return true;
        });
        EXPECT_EQ(seen_label, label);
        EXPECT_TRUE(routed.outcome->ok);
        EXPECT_EQ(routed.outcome->value(), json({{"ok", 1}}));
    }
}

TEST(BridgeRouting, NamesTheHandlerDoesNotTakeAreNotFound) {
    for (const char* name : {"List_images", "list_images ", "nope", ""}) {
        FakeApp app;
        // Returning false tells the routing that the handler does not know the name, and the
        // routing then rejects the call, echoing the name unchanged, with its capitals or trailing
        // space.
        auto routed = route(app, name, "zelvora", [](App&, Invoke&) { return false; });
        EXPECT_EQ(routed.outcome->error().value_or("<none>"), std::string("Command ") + name + " not found");
    }
}

TEST(BridgeRouting, AHandlerThatThrowsStillAnswersOnce) {
    FakeApp app;
    // The exception is caught during delivery and becomes a rejection built from the command name
    // and what(), so the caller still gets its answer.
    auto routed = route(app, "list_images", "zelvora", [](App&, Invoke&) -> bool { throw std::runtime_error("bad"); });
    ASSERT_TRUE(routed.outcome->answered());
    EXPECT_EQ(routed.outcome->answers, 1);
    EXPECT_EQ(routed.outcome->error().value_or(""), "Command list_images failed: bad");
}

// ---- the responder -------------------------------------------------------------------------------

TEST(SinkResponder, AnswersExactlyOnce) {
    std::vector<std::string> sent;
    {
        // The inner scope ends the responder's life before the count is read, so a second envelope
        // sent by its destructor would show too.
        SinkResponder responder("scan_library", [&](std::string envelope) { sent.push_back(envelope); });
        responder.resolve(json{{"indexed", 1}});
        responder.reject("late");
        responder.resolve_json_text("2");
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"ok":true,"value":{"indexed":1}})");
}

TEST(SinkResponder, DroppedUnansweredRejectsNamingTheCommand) {
    std::vector<std::string> sent;
    { SinkResponder responder("open_app_window", [&](std::string envelope) { sent.push_back(envelope); }); }
    // The destructor supplies the missing answer, so a command that forgets to reply still yields
    // one rejection.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0]), json({{"ok", false}, {"error", "Command open_app_window ended without an answer"}}));
}

// Eight threads answer at once, odd ones resolving and even ones rejecting. The first to arrive
// wins, and the test checks only the number sent, since the winner varies from run to run.
TEST(SinkResponder, RacingAnswersFromThreadsGiveOne) {
    std::atomic<int> sent{0};
    auto responder = std::make_shared<SinkResponder>("x", [&](std::string) { sent++; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([responder, i] {
            if (i % 2) responder->resolve(i);
            else responder->reject(i);
        });
    for (auto& t : threads) t.join();
    // After the joins this drops the last reference, so the destructor has run before the count is
    // read and must not add an answer.
    responder.reset();
    EXPECT_EQ(sent.load(), 1);
}
