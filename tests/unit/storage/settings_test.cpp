/*
 * Tests how stored configuration texts become usable settings: grid preferences, close behaviour,
 * the thumbnail switch and the two content folders. Most tests write a raw text to the
 * configuration table, call a reader and compare the normalised result; unknown text falls back to
 * a default instead of failing. The folder readers also write their result back, so those tests
 * look at the stored value after the read. Errors from the application-data folder or the database
 * are passed on to the caller.
 */
#include <gtest/gtest.h>

#include "storage/config_store.h"
#include "storage/db.h"
#include "storage/settings.h"
#include "support.h"
#include "support/page_route.h"

using namespace zelvora::storage;
using storage_test::TempDir;
using storage_test::TestApp;

namespace {

// The database is opened through app, so app has to be declared before db and dir before both.
struct Fixture {
    TempDir dir;
    TestApp app{dir / "data"};
    Database db = [this] {
        auto opened = open_database(app);
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }();

    // Gives the raw text in the table, before any normalising, or nullopt when the key has no row.
    std::optional<std::string> stored(std::string_view key) { return read_stored_config(db, key).value(); }
};

}  // namespace

// The text must be an optional single '+' followed by digits only, with a value that fits in 32
// bits; anything else gives the default 280. A parsed value is then held within 100 to 600. So
// "4294967295" parses and is cut to 600, while "4294967296", one more, does not fit and gives 280.
TEST(Settings, MinColumnWidthParsing) {
    struct Case {
        const char* text;
        uint32_t width;
    } cases[] = {
        {"+150", 150}, {"50", 100},   {"601", 600},  {"280", 280},         {"100", 100},
        {"600", 600},  {"0", 100},    {"00150", 150}, {"4294967295", 600}, {" 150", 280},
        {"150 ", 280}, {"-1", 280},   {"1a", 280},   {"", 280},            {"+", 280},
        {"++1", 280},  {"4294967296", 280}, {"99999999999999999999", 280}, {"1.5", 280},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_min_column_width(c.text), c.width) << '"' << c.text << '"';
}

TEST(Settings, GridPreferencesFromTheStore) {
    Fixture f;
    // With no rows at all the defaults apply: no gap, the white theme and width 280.
    EXPECT_EQ(load_zelvora_preferences(f.db).value(), (zelvora::GridPreferences{false, "white", 280}));

    // Each setting falls back on its own. In the last row the trailing spaces turn the gap off and
    // the theme to white, yet the width 601 is still parsed and held to 600.
    struct Case {
        const char* has_gap;
        const char* theme;
        const char* width;
        zelvora::GridPreferences expected;
    } cases[] = {
        {"true", "black", "+150", {true, "black", 150}},
        {"TRUE", "Black", "50", {false, "white", 100}},
        {"false", "white", "4294967296", {false, "white", 280}},
        {"true ", "black ", "601", {false, "white", 600}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_config(f.db, kZelvoraHasGapKey, c.has_gap));
        ASSERT_TRUE(write_config(f.db, kZelvoraThemeKey, c.theme));
        ASSERT_TRUE(write_config(f.db, kMinColumnWidthKey, c.width));
        EXPECT_EQ(load_zelvora_preferences(f.db).value(), c.expected) << c.has_gap << c.theme << c.width;
    }
    EXPECT_EQ(f.stored(kZelvoraModeKey), std::nullopt) << "loading writes nothing";
}

TEST(Settings, ZelvoraModeNormalisation) {
    zelvora::GridPreferences gap_black{true, "black", 280};
    zelvora::GridPreferences gap_white{true, "white", 280};
    zelvora::GridPreferences no_gap_black{false, "black", 280};
    // The exact words "gap", "none", "black" and "white" win over the preferences. Any other text
    // is replaced from them: "none" without a gap, otherwise the theme. So "Gap" with gap_white
    // gives "white", and " gap" with no_gap_black gives "none". The rows hold references, so the
    // three preference objects must outlive the table.
    struct Case {
        const char* mode;
        const zelvora::GridPreferences& prefs;
        const char* expected;
    } cases[] = {
        {"gap", no_gap_black, "gap"}, {"none", gap_black, "none"}, {"black", gap_white, "black"},
        {"white", gap_black, "white"}, {"", gap_black, "black"},    {"", gap_white, "white"},
        {"", no_gap_black, "none"},    {"Gap", gap_white, "white"}, {" gap", no_gap_black, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_zelvora_mode(c.mode, c.prefs), c.expected) << '"' << c.mode << '"';
    // Only the exact text "black" selects the black theme, so "BLACK" ends up white; the width is
    // the default in both.
    EXPECT_EQ(default_zelvora_preferences(true, "black"), (zelvora::GridPreferences{true, "black", 280}));
    EXPECT_EQ(default_zelvora_preferences(false, "BLACK"), (zelvora::GridPreferences{false, "white", 280}));
}

TEST(Settings, CloseBehaviour) {
    // Matching is exact in case and spacing, and whatever is not one of the three known words
    // becomes "ask", the choice that decides nothing for the user.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"ask", "ask"}, {"exit", "exit"}, {"tray", "tray"}, {"Exit", "ask"},
        {"", "ask"},    {" tray", "ask"}, {"TRAY", "ask"},  {"hide", "ask"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_close_behavior(c.text), c.expected) << c.text;

    Fixture f;
    EXPECT_EQ(read_close_behavior(f.db).value(), "ask");
    // A text already in the table goes through the same normalising when read, so a bad row cannot
    // reach the caller.
    ASSERT_TRUE(write_config(f.db, kCloseBehaviorKey, "Exit"));
    EXPECT_EQ(read_close_behavior(f.db).value(), "ask");

    // Saving takes the app and not the open database, yet the result is read back through f.db, so
    // both must lead to the same database file.
    EXPECT_EQ(save_windows_close_behavior(f.app, "tray").value(), "tray");
    EXPECT_EQ(f.stored(kCloseBehaviorKey), "tray");
    // An unknown word is not rejected: it is normalised first, and "ask" replaces the earlier
    // "tray".
    EXPECT_EQ(save_windows_close_behavior(f.app, "bogus").value(), "ask");
    EXPECT_EQ(f.stored(kCloseBehaviorKey), "ask");

    // The save needs the application-data folder, so it now fails, and the previously stored "ask"
    // must survive.
    f.app.fail_app_data_dir("gone");
    EXPECT_EQ(save_windows_close_behavior(f.app, "exit").error(),
              "Failed to resolve app data directory: gone");
    EXPECT_EQ(f.stored(kCloseBehaviorKey), "ask");
}

TEST(Settings, CloseBehaviourCommand) {
    Fixture f;
    // A string that is not a known word is still a valid call and answers "ask"; a value of the
    // wrong type or a missing argument fails the call. Answers are JSON text, hence the inner
    // quotes.
    struct Case {
        nlohmann::json args;
        bool ok;
        std::string answer;
    } cases[] = {
        {{{"closeBehavior", "exit"}}, true, "\"exit\""},
        {{{"closeBehavior", "Tray"}}, true, "\"ask\""},
        {{{"closeBehavior", 1}}, false, ""},
        {nlohmann::json::object(), false, ""},
    };
    for (const auto& c : cases) {
        auto call = zelvora::shell::make_call("save_windows_close_behavior", c.args);
        ASSERT_TRUE(zelvora::test::deliver_to_commands(f.app, call.invoke));
        // The outcome's other fields are read only once an answer is known to have arrived.
        ASSERT_TRUE(call.outcome->answered()) << c.args;
        EXPECT_EQ(call.outcome->ok, c.ok) << c.args << call.outcome->text;
        if (c.ok) {
            EXPECT_EQ(call.outcome->text, c.answer);
        }
    }
    // "exit" was stored by the first call and replaced by the second; the two failed calls leave
    // that value in place.
    EXPECT_EQ(f.stored(kCloseBehaviorKey), "ask");
}

TEST(Settings, ThumbnailSwitch) {
    Fixture f;
    EXPECT_FALSE(read_thumbnail_enabled(f.db).value());
    // Only the exact text "true" switches thumbnails on. The first element names std::pair because
    // the list takes its type from it; the bare braces after it carry none.
    for (auto [text, on] : {std::pair{"true", true}, {"True", false}, {"1", false}, {"false", false}}) {
        ASSERT_TRUE(write_config(f.db, kThumbnailEnabledKey, text));
        EXPECT_EQ(read_thumbnail_enabled(f.db).value(), on) << text;
    }
}

TEST(Settings, ThumbnailDirOnANewDatabaseIsStored) {
    Fixture f;
    std::string expected = f.app.app_data() + "/thumbnails";
    // This read has to come before the check of the stored value, since reading is what writes the
    // default into the table.
    EXPECT_EQ(read_thumbnail_dir(f.app, f.db).value(), expected);
    EXPECT_EQ(f.stored(kThumbnailDirKey), expected);
    EXPECT_FALSE(std::filesystem::exists(expected)) << "the folder is not created here";
}

TEST(Settings, ThumbnailDirIsBroughtToDisplayForm) {
    Fixture f;
    ASSERT_TRUE(write_config(f.db, kThumbnailDirKey, "\\\\?\\C:\\Thumbs"));
    EXPECT_EQ(read_thumbnail_dir(f.app, f.db).value(), "C:\\Thumbs");
    EXPECT_EQ(f.stored(kThumbnailDirKey), "C:\\Thumbs");

    ASSERT_TRUE(write_config(f.db, kThumbnailDirKey, ""));
    EXPECT_EQ(read_thumbnail_dir(f.app, f.db).value(), "") << "a stored empty text is a value";
}

TEST(Settings, GeneratedContentDirOnANewDatabaseIsStored) {
    Fixture f;
    std::string expected = f.app.app_data() + "/generated-content";
    EXPECT_EQ(read_generated_content_dir(f.app, f.db).value(), expected);
    EXPECT_EQ(f.stored(kGeneratedContentDirKey), expected);
    EXPECT_FALSE(std::filesystem::exists(expected));
    // The default can be worked out from the app alone and must agree with what the reader stored.
    EXPECT_EQ(default_generated_content_dir(f.app).value(), expected);
}

TEST(Settings, GeneratedContentDirNeverNamesTheAppDataFolder) {
    Fixture f;
    std::string data = f.app.app_data();
    std::string fallback = data + "/generated-content";
    // This folder must exist for "elsewhere/../data" to be walked on disk, and it also serves as
    // an ordinary folder that is accepted unchanged.
    std::filesystem::create_directory(f.dir / "elsewhere");
    std::filesystem::create_directory_symlink(data, f.dir / "link-to-data");
    // The first five rows spell the application-data folder in different ways: plainly, with a
    // trailing slash, with "/./", through a link and through "..". Each is replaced by the
    // fallback, so comparing texts alone would not be enough. The other rows are kept as written,
    // even when the folder is missing or relative.
    struct Case {
        std::string stored;
        std::string expected;
    } cases[] = {
        {data, fallback},
        {data + "/", fallback},
        {data + "/./", fallback},
        {f.dir / "link-to-data", fallback},
        {f.dir / "elsewhere/../data", fallback},
        {f.dir / "elsewhere", f.dir / "elsewhere"},
        {f.dir / "missing/folder", f.dir / "missing/folder"},
        {"relative/folder", "relative/folder"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_config(f.db, kGeneratedContentDirKey, c.stored));
        EXPECT_EQ(read_generated_content_dir(f.app, f.db).value(), c.expected) << c.stored;
        // The replacement is also written back, so the next read already finds the corrected
        // folder.
        EXPECT_EQ(f.stored(kGeneratedContentDirKey), c.expected) << c.stored;
    }
}

TEST(Settings, FolderReadersPassErrorsOn) {
    Fixture f;
    // Neither folder is stored yet, so both readers need the default, which cannot be built
    // without the application-data folder.
    f.app.fail_app_data_dir("gone");
    EXPECT_EQ(read_thumbnail_dir(f.app, f.db).error(), "Failed to resolve app data directory: gone");
    EXPECT_EQ(read_generated_content_dir(f.app, f.db).error(),
              "Failed to resolve app data directory: gone");
    // Clearing the first failure lets the next one show: with its table gone, the database error
    // arrives with the name of the key being read.
    f.app.fail_app_data_dir(std::nullopt);
    ASSERT_TRUE(f.db.execute("DROP TABLE app_config"));
    EXPECT_EQ(read_thumbnail_dir(f.app, f.db).error(),
              "Failed to read config thumbnail_dir: no such table: app_config");
}

TEST(Settings, PathsEqual) {
    // Repeated slashes, a trailing slash and "." parts make no difference. Letter case does, and
    // so does a leading slash: "/a/b" and "a/b" are different paths.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"/a/b", "/a/b", true},   {"/a/b", "/a//b", true}, {"/a/b/", "/a/b", true},
        {"/a/./b", "/a/b", true}, {"/a/B", "/a/b", false}, {"/a/b", "a/b", false},
        {"/a/b", "/a/b/c", false}, {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

// The expected text is fixed and does not follow the system on which the tests run.
TEST(Settings, PlatformName) { EXPECT_EQ(platform_name(), "windows"); }
