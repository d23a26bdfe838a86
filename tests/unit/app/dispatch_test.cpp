// The command handler: exact matching, one answer per call, the reply texts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/dispatch.h"
#include "command_fixture.h"
#include "support/page_route.h"

namespace zelvora::test {
namespace {

using app::CommandContext;
using app::Keys;
using nlohmann::json;

class DispatchTest : public CommandRuntimeTest {};

TEST_F(DispatchTest, NamesMatchExactly) {
    // Near misses of real names in letter case and in leading or trailing spaces, plus an empty
    // name and one with a plugin prefix. Nothing is trimmed or folded before the comparison.
    for (const char* name : {"List_images", "list_images ", " list_images", "START_THUMBNAIL_GENERATION",
                             "start_thumbnail_generation ", "", "plugin:window|set_fullscreen"}) {
        SCOPED_TRACE(name);
        shell::FakeCall call = shell::make_call(name, json::object(), window);
        // False means that the call was not taken, and the invoke must keep its responder so that
        // someone else can still answer it.
        EXPECT_FALSE(app::dispatch_command(app, call.invoke));
        EXPECT_FALSE(call.outcome->answered());  // given back unanswered: the shell answers
        EXPECT_TRUE(call.invoke.responder);
    }
}

TEST_F(DispatchTest, ThumbnailGenerationIsAlwaysDisabled) {
    // The shape of the arguments makes no difference: an empty object, a force flag and even an
    // array get the same refusal.
    for (json args : {json::object(), json::parse(R"({"force":true})"), json::array()}) {
        shell::FakeCall call = shell::make_call("start_thumbnail_generation", args, window);
        ASSERT_TRUE(deliver_to_commands(app, call.invoke));
        ASSERT_TRUE(call.outcome->answered());  // synchronous: answered inside the delivery
        EXPECT_EQ(error_of(call), "缩略图生成已禁用");
        EXPECT_EQ(call.outcome->answers, 1);
    }
    EXPECT_EQ(app.posted_count(), 0u);
}

// ---- synchronous rows ----------------------------------------------------------------------------

TEST_F(DispatchTest, SyncRowAnswersInsideTheDeliveryInRecordOrder) {
    // A plain variable is enough, since the body runs on the delivering thread, as the comparison
    // after the delivery confirms.
    std::thread::id ran_on;
    auto row = app::sync_row("get_zelvora_preferences", Keys{}, [&](const CommandContext& c) {
        ran_on = std::this_thread::get_id();
        EXPECT_EQ(c.window, window);
        EXPECT_EQ(c.name, "get_zelvora_preferences");
        return Result<GridPreferences>(GridPreferences{true, "black", 320});
    });
    auto call = deliver(row);
    ASSERT_TRUE(call.outcome->answered());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(call.outcome->ok);
    // The fields follow the record and not the alphabet: sorted keys would have put minColumnWidth
    // before theme.
    EXPECT_EQ(call.outcome->text, R"({"hasGap":true,"theme":"black","minColumnWidth":320})");
}

TEST_F(DispatchTest, SyncRowReplies) {
    struct Case {
        const char* name;
        app::CommandRow row;
        json args;
        bool ok;
        std::string text;  // the reply text (ok) or the error text
    };
    // Incremented only by the body in the last case, whose argument cannot be read, so it must
    // still be 0 at the end.
    int body_runs = 0;
    // Each row carries its own body. The byte FF is not valid UTF-8 and is replaced by EF BF BD,
    // the encoding of U+FFFD, so the error can be sent as text. The path a"b comes back with its
    // quote escaped again. An escaped exception is answered with its bare text, as sync_row takes
    // no prefix.
    std::vector<Case> cases = {
        {"status_success_is_null",
         app::sync_row("x", Keys{}, [](const CommandContext&) -> Status { return {}; }), json::object(), true,
         "null"},
        {"text_result_is_a_json_string",
         app::sync_row("x", Keys{"path"},
                       [](const CommandContext&, std::string path) -> Result<std::string> { return "data:" + path; }),
         json::parse(R"({"path":"a\"b"})"), true, R"("data:a\"b")"},
        {"body_error_unchanged",
         app::sync_row("x", Keys{}, [](const CommandContext&) -> Status { return fail("Failed to open database: x"); }),
         json::object(), false, "Failed to open database: x"},
        {"bad_utf8_in_an_error_is_repaired",
         app::sync_row("x", Keys{}, [](const CommandContext&) -> Status { return fail("bad /a/\xff"); }),
         json::object(), false, "bad /a/\xEF\xBF\xBD"},
        {"escaped_exception_answers_its_text",
         app::sync_row("x", Keys{}, [](const CommandContext&) -> Status { throw std::runtime_error("boom"); }),
         json::object(), false, "boom"},
        {"argument_error_skips_the_body",
         app::sync_row("save_windows_close_behavior", Keys{"closeBehavior"},
                       [&](const CommandContext&, std::string) -> Status {
                           ++body_runs;
                           return {};
                       }),
         json::parse(R"({"closeBehavior":1})"), false,
         "invalid args `closeBehavior` for command `save_windows_close_behavior`: invalid type: integer `1`, "
         "expected a string"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = deliver(c.row, c.args);
        // Checked without any waiting, because a synchronous row has to answer before deliver
        // returns, also when its body throws.
        ASSERT_TRUE(call.outcome->answered());
        EXPECT_EQ(call.outcome->answers, 1);
        EXPECT_EQ(call.outcome->ok, c.ok);
        EXPECT_EQ(c.ok ? call.outcome->text : error_of(call), c.text);
    }
    EXPECT_EQ(body_runs, 0);
}

}  // namespace
}  // namespace zelvora::test
