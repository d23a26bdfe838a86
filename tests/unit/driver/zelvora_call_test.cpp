// The command driver end to end: a fresh process per call, the data folder from the environment.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zelvora::test {
namespace {

struct CallResult {
    int exit_code = -1;
    std::string out;  // standard output without its final line break
};

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

class ZelvoraCall : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(home / "data"); }

    CallResult call(const std::vector<std::string>& args, const std::string& dialog_answers = "") {
        std::string command = "env HOME=" + shell_quote(home.string()) +
                              " XDG_DATA_HOME=" + shell_quote((home / "data").string()) +
                              " XDG_CONFIG_HOME=" + shell_quote((home / "config").string());
        if (!dialog_answers.empty()) command += " ZELVORA_FAKE_DIALOG_ANSWERS=" + shell_quote(dialog_answers);
        command += " " + shell_quote(std::string(ZELVORA_BINARY_DIR) + "/zelvora-call");
        for (const auto& arg : args) command += " " + shell_quote(arg);
        command += " 2>/dev/null";
        CallResult result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return result;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
        int status = ::pclose(pipe);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
        return result;
    }

    ::zelvora::testing::TempDir tmp_{"zelvora-call"};
    const std::filesystem::path home = tmp_;
};

TEST_F(ZelvoraCall, UnknownNamesAreNotFound) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"List_images"}, "Command List_images not found"},
        {{"list_images "}, "Command list_images  not found"},
        {{"no_such_command", "{}"}, "Command no_such_command not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        CallResult result = call(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, c.out);
    }
}

TEST_F(ZelvoraCall, BuiltInCommandsPassTheAccessCheckOfTheCallingWindow) {
    // The call comes from the settings window, whose list refuses the dialog plugin; the shell
    // implements no built-in command, so one the list admits is not found.
    struct Case {
        std::string name;
        std::string out;
    };
    const Case cases[] = {
        {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
        {"plugin:app|version", "Command plugin:app|version not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallResult result = call({c.name});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, c.out);
    }
}

TEST_F(ZelvoraCall, ThumbnailGenerationIsDisabledEveryTime) {
    for (int i = 0; i < 2; ++i) {
        CallResult result = call({"start_thumbnail_generation", "{}"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "缩略图生成已禁用");
    }
}

// What the driver adds to the dispatcher: a usage error prints nothing on standard output.
TEST_F(ZelvoraCall, UsageErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string dialog_answers;
    };
    const Case cases[] = {
        {"no command", {}, ""},
        {"arguments not JSON", {"get_settings", "{not json"}, ""},
        {"one argument too many", {"get_settings", "{}", "{}"}, ""},
        {"dialog answers not an array", {"get_settings"}, R"({"a":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallResult result = call(c.args, c.dialog_answers);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
    }
}

// The JSON text reaches the command as it was given, no text as an empty object; a failed
// command prints its error text and exits 1, an answer prints compact JSON and exits 0.
TEST_F(ZelvoraCall, ArgumentsReachTheCommand) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    };
    const Case cases[] = {
        {{"list_images"}, 1,
         "invalid args `limit` for command `list_images`: command list_images missing required key limit"},
        {{"list_random_images", R"({"limit":"50"})"}, 1,
         "invalid args `limit` for command `list_random_images`: invalid type: string \"50\", expected i64"},
        {{"list_images", R"({"cursor":[1,"/x"],"limit":5})"}, 0, R"({"items":[],"nextCursor":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        CallResult result = call(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, c.out);
    }
}

// An archive entry nested beyond the JSON depth limit is an invalid argument and writes nothing;
// one at the limit is archived.
TEST_F(ZelvoraCall, ArgumentsNestedTooDeeplyAreRefused) {
    auto entry = [](size_t response_depth) {
        return R"({"entry":{"sourcePath":"/p/deep.png","sourceLabel":"deep.png","prompt":"p","imageCount":1,)"
               R"("outputPaths":[],"createdAt":)" + std::to_string(response_depth) + R"(,"response":)" +
               std::string(response_depth, '[') + std::string(response_depth, ']') + "}}";
    };
    const std::filesystem::path archives = home / "data" / "com.nolt.zelvora2" / "xai-edit-archives";
    const std::string refused = "invalid args `entry` for command `archive_xai_edit`: JSON nested deeper than 256 levels";
    for (size_t depth : {60000, 256}) {
        SCOPED_TRACE(depth);
        CallResult result = call({"archive_xai_edit", entry(depth)});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, refused);
        EXPECT_FALSE(std::filesystem::exists(archives / ("deep-" + std::to_string(depth) + ".json")));
    }
    // The entry is the first level: its response may nest one level less than the limit.
    CallResult archived = call({"archive_xai_edit", entry(255)});
    EXPECT_EQ(archived.exit_code, 0);
    EXPECT_EQ(archived.out, "null");
    EXPECT_TRUE(std::filesystem::exists(archives / "deep-255.json"));
}

TEST_F(ZelvoraCall, AnswerIsCompactJsonInRecordOrder) {
    CallResult result = call({"get_zelvora_preferences"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, R"({"hasGap":false,"theme":"white","minColumnWidth":280})");
    // The database went into the folder the environment names.
    EXPECT_TRUE(std::filesystem::exists(home / "data" / "com.nolt.zelvora2" / "zelvora.sqlite3"));
}

TEST_F(ZelvoraCall, PickersAnswerFromTheScriptedDialogs) {
    std::filesystem::create_directories(home / "library");
    std::string folder = (home / "library").string();
    CallResult picked = call({"pick_source_folders"}, "[[\"" + folder + "\"]]");
    EXPECT_EQ(picked.exit_code, 0);
    EXPECT_EQ(picked.out, "[\"" + folder + "\"]");
    CallResult cancelled = call({"pick_duplicate_folder"}, "[null]");
    EXPECT_EQ(cancelled.exit_code, 0);
    EXPECT_EQ(cancelled.out, "null");
}

}  // namespace
}  // namespace zelvora::test
