// The command table: its rows and kinds, and the commands' argument checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/commands.h"
#include "app/dispatch.h"
#include "command_fixture.h"
#include "support/temp_dir.h"

namespace zelvora::test {
namespace {

using nlohmann::json;

// The whole command interface: name and whether the command runs as a task.
const std::map<std::string, bool>& interface_commands() {
    // Built at the first call and shared by later ones. A map keeps only one of two equal names,
    // so a name listed twice here would show only in the size.
    static const std::map<std::string, bool> commands = {
        {"list_images", false},
        {"list_random_images", false},
        {"get_settings", false},
        {"get_zelvora_preferences", false},
        {"save_zelvora_preferences", false},
        {"save_source_paths", false},
        {"get_thumbnail_progress", false},
        {"save_thumbnail_settings", false},
        {"start_thumbnail_generation", false},
        {"save_windows_close_behavior", false},
        {"save_windows_startup_settings", false},
        {"set_current_window_fullscreen", false},
        {"get_xai_key_status", false},
        {"save_xai_settings", false},
        {"read_image_data_uri", false},
        {"save_generated_image", false},
        {"archive_xai_edit", false},
        {"load_editor_session", false},
        {"save_editor_session", false},
        {"scan_library", true},
        {"deduplicate_resources", true},
        {"repair_image_extensions", true},
        {"open_app_window", true},
        {"open_zelvora_from_settings", true},
        {"open_carousel_from_settings", true},
        {"edit_image_with_xai", true},
        {"pick_source_folders", true},
        {"pick_duplicate_folder", true},
        {"pick_thumbnail_folder", true},
        {"pick_generated_content_folder", true},
        {"pick_xai_reference_images", true},
        {"check_app_update", true},
        {"install_app_update", true},
    };
    return commands;
}

// The check runs from the table to the interface: each row must have its name in the map above and
// the same kind. A new command therefore needs its entry in both places, and the count below
// raised.
TEST(CommandTable, RowsAreCommandsOfTheInterfaceWithTheirKind) {
    ASSERT_EQ(interface_commands().size(), 33u);
    std::set<std::string_view> seen;
    for (const auto& row : app::command_table()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(seen.insert(row.name).second) << "listed twice";
        auto it = interface_commands().find(std::string(row.name));
        // Must end the test on failure, since the next line reads through the iterator.
        ASSERT_NE(it, interface_commands().end()) << "not a command of the interface";
        EXPECT_EQ(row.async, it->second);
    }
}

class TableArguments : public CommandRuntimeTest {
protected:
    // Runs before each test body, so a command that asks for the data folder gets one inside this
    // test's own temporary folder.
    void SetUp() override { app.set_app_data_dir(dir.path()); }
    ::zelvora::testing::TempDir dir{"commands-table"};
};

// Each case goes through the same delivery as a page's call, and the whole error text is compared,
// so the wording, the argument's name and the command's name are all fixed here.
TEST_F(TableArguments, ReadingStopsAtTheFirstBadArgument) {
    struct Case {
        const char* command;
        const char* args;
        std::string error;
    };
    // Where two arguments are bad, the expected text names the one read first: `hasGap` is
    // reported and the negative `minColumnWidth` after it is not. The numbers sit one past the
    // range of their type: 4294967296 is 2^32 for a u32, and 256 for a u8. With no arguments at
    // all, `list_images` complains of `limit` and not of `cursor`, so a cursor may be left out.
    const Case cases[] = {
        {"list_images", "{}",
         "invalid args `limit` for command `list_images`: command list_images missing required key limit"},
        {"list_images", R"({"cursor":{"modified":1},"limit":5})",
         "invalid args `cursor` for command `list_images`: missing field `path`"},
        {"list_random_images", R"({"limit":2.5})",
         "invalid args `limit` for command `list_random_images`: invalid type: floating point `2.5`, expected i64"},
        {"list_random_images", R"({"limit":"50"})",
         "invalid args `limit` for command `list_random_images`: invalid type: string \"50\", expected i64"},
        {"save_zelvora_preferences", R"({"mode":"gap","hasGap":"no","theme":"white","minColumnWidth":-1})",
         "invalid args `hasGap` for command `save_zelvora_preferences`: invalid type: string \"no\", "
         "expected a boolean"},
        {"save_zelvora_preferences", R"({"mode":"gap","hasGap":true,"theme":"white","minColumnWidth":4294967296})",
         "invalid args `minColumnWidth` for command `save_zelvora_preferences`: invalid value: integer "
         "`4294967296`, expected u32"},
        {"edit_image_with_xai",
         R"({"sourcePaths":[],"sourceDataUris":[],"prompt":"p","imageCount":256})",
         "invalid args `imageCount` for command `edit_image_with_xai`: invalid value: integer `256`, expected u8"},
        {"save_editor_session", R"({"sessionId":"s","messages":null})",
         "invalid args `messages` for command `save_editor_session`: invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        const app::CommandRow* row = app::find_command(c.command);
        ASSERT_NE(row, nullptr);
        auto call = deliver(*row, json::parse(c.args));
        // Runs main-thread jobs while it waits, so commands that run as tasks can be checked in
        // the same loop as the direct ones. The outcome is read only once the answer is there.
        ASSERT_TRUE(answered(call));
        // A command that wrongly succeeds gives "<no error>" here, so it fails the comparison.
        EXPECT_EQ(error_of(call), c.error);
    }
}

// The system reads a path only up to a NUL, so "made\0b" would be taken as "made": such a text is
// refused before the command touches the file system, the database included.
TEST_F(TableArguments, PathsHoldingANulAreRefusedBeforeAnyFileIsTouched) {
    const std::string work = dir / "nul";
    std::filesystem::create_directories(work);
    // Replaces the folder set in SetUp with one that does not exist yet, inside the watched
    // folder: if a command made its data folder or the database, the listing at the end would find
    // it.
    app.set_app_data_dir(work + "/appdata");
    // The length 7 is needed to keep the NUL and the "b" after it; built from the literal alone,
    // the string would end at "/made".
    const std::string nul_dir = work + std::string("/made\0b", 7);
    const std::string png_uri = "data:image/png;base64,iVBORw0KGgo=";
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    // The two `deduplicate_resources` rows fix the order of the checks: with a good source the
    // destination is named in the error, but when both are bad the source's "Invalid path" wins. A
    // thumbnail folder is refused even when thumbnails are switched off. The lengths 2 and 1 given
    // for `sourcePath` keep the NUL, once after a letter and once as the whole path.
    const Case cases[] = {
        {"save_source_paths", {{"paths", {work, nul_dir}}}, "Invalid path"},
        {"save_thumbnail_settings", {{"thumbnailEnabled", true}, {"thumbnailDir", nul_dir}}, "Invalid path"},
        {"save_thumbnail_settings", {{"thumbnailEnabled", false}, {"thumbnailDir", nul_dir}}, "Invalid path"},
        {"scan_library", {{"paths", {nul_dir}}}, "Invalid path"},
        {"deduplicate_resources", {{"paths", {work}}, {"destinationPath", nul_dir}}, "Invalid duplicate destination"},
        {"deduplicate_resources", {{"paths", {nul_dir}}, {"destinationPath", nul_dir}}, "Invalid path"},
        {"repair_image_extensions", {{"paths", {nul_dir}}}, "Invalid path"},
        {"save_xai_settings", {{"xaiKey", "k"}, {"generatedContentDir", nul_dir}}, "Invalid path"},
        {"read_image_data_uri", {{"path", nul_dir + ".png"}}, "Invalid image path"},
        {"save_generated_image", {{"dataUri", png_uri}, {"sourcePath", std::string("a\0", 2)}}, "Invalid path"},
        {"save_generated_image", {{"dataUri", png_uri}, {"sourcePath", std::string("\0", 1)}}, "Invalid path"},
        {"edit_image_with_xai",
         {{"sourcePaths", {nul_dir + ".png"}}, {"sourceDataUris", {png_uri}}, {"prompt", "p"}},
         "Invalid path"},
    };
    for (const auto& c : cases) {
        // dump writes the NUL as an escape, so the trace shows the whole path and not just the
        // part before it.
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const app::CommandRow* row = app::find_command(c.command);
        ASSERT_NE(row, nullptr);
        auto call = deliver(*row, c.args);
        ASSERT_TRUE(answered(call));
        EXPECT_EQ(error_of(call), c.error);
    }
    // Looked at only after every case has been answered, and at all depths, so one listing covers
    // all the commands above.
    std::vector<std::string> created;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
        created.push_back(entry.path().string());
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(created.empty()) << "created " << created.front();
}

// Two refusals at different stages: a missing label is found while the arguments are read, and a
// good label gets as far as scheduling the window, which the shutdown turns down.
TEST_F(TableArguments, WindowCommandsDuringShutdownAnswerAtOnce) {
    const app::CommandRow* open = app::find_command("open_app_window");
    ASSERT_NE(open, nullptr);

    auto missing = deliver(*open);
    ASSERT_TRUE(answered(missing));
    EXPECT_EQ(error_of(missing),
              "invalid args `label` for command `open_app_window`: command open_app_window missing required key "
              "label");
    // The bad call must be answered without a job having been posted to the main thread.
    EXPECT_EQ(app.posted_count(), 0u);

    // Must come after the first call, which is meant to meet a running app. TearDown calls it
    // again, so it has to bear a second call.
    app.begin_shutdown();
    auto refused = deliver(*open, json::parse(R"({"label":"zelvora"})"));
    // Waits on the outcome itself and not through answered(), which would act as the main thread:
    // the refusal has to arrive without any main-thread job being run.
    ASSERT_TRUE(refused.outcome->wait(5s));
    EXPECT_EQ(error_of(refused), "Failed to schedule open window: the event loop is shutting down");
    // The answer alone would not show that no window was made on the way.
    EXPECT_TRUE(app.created_configs().empty());
}

}  // namespace
}  // namespace zelvora::test
