/*
 * Tests the autostart entry in three layers: quoting a command line for a desktop entry, writing
 * or removing the entry through the registry, and reading the two settings from the database. The
 * registry tests use a fixture that points the configuration folder at a temporary directory and
 * read the Exec line back from disk. Expected commands are built with the same quoting function,
 * whose own output is checked against literal texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/startup_registry.h"
#include "storage/autostart.h"
#include "storage/config_store.h"
#include "storage/db.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zelvora;

namespace {

// A file that cannot be opened gives an empty string, so a missing entry shows up as an empty Exec
// line.
std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class StartupEntry : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        registry_ = platform::make_xdg_startup_registry("com.nolt.zelvora2");
    }
    fs::path entry() const { return dir_ / "autostart" / "com.nolt.zelvora2.desktop"; }
    std::string exec_line() const {
        std::istringstream in(read_text(entry()));
        // Returns the text after the 5 characters of "Exec=" from the first line that starts with
        // it.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Exec=", 0) == 0) return line.substr(5);
        return "";
    }

    ::zelvora::testing::TempDir tmp_{"zelvora-startup"};
    // Declared after tmp_ because members are initialised in the order of declaration and this one
    // is made from it.
    const fs::path dir_ = tmp_;
    std::unique_ptr<platform::StartupRegistry> registry_;
};

}  // namespace

// Two layers of escaping apply. Inside quotes "$" becomes "\$", and the string rules of the file
// then double the backslash to "\\$"; one backslash becomes two and then four. "%" starts a field
// code, so it is doubled, which needs no quotes.
TEST(StartupExec, QuotesByDesktopEntryRules) {
    struct Case { std::vector<std::string> argv; const char* exec; } cases[] = {
        {{"/opt/zelvora/zelvora"}, "/opt/zelvora/zelvora"},
        {{"/opt/zelvora/zelvora", "--desktop-background-on-startup"},
         "/opt/zelvora/zelvora --desktop-background-on-startup"},
        {{"/home/a b/zelvora"}, "\"/home/a b/zelvora\""},
        {{"/x/$HOME\"q`/z"}, "\"/x/\\\\$HOME\\\\\"q\\\\`/z\""},
        {{"/x/back\\slash"}, "\"/x/back\\\\\\\\slash\""},
        {{"/x/100%/z"}, "/x/100%%/z"},
    };
    for (auto& c : cases) EXPECT_EQ(platform::desktop_entry_exec(c.argv), c.exec);
}

// The flag may be followed by other arguments, but it must match whole and in lower case; a form
// with "=1" does not count.
TEST(StartupArgument, MatchedExactly) {
    using storage::has_desktop_background_startup_arg;
    EXPECT_TRUE(has_desktop_background_startup_arg({"/bin/zelvora", "--desktop-background-on-startup"}));
    EXPECT_TRUE(has_desktop_background_startup_arg({"--x", "--desktop-background-on-startup", "y"}));
    EXPECT_FALSE(has_desktop_background_startup_arg({"/bin/zelvora"}));
    EXPECT_FALSE(has_desktop_background_startup_arg({"--desktop-background-on-startup=1"}));
    EXPECT_FALSE(has_desktop_background_startup_arg({"--DESKTOP-BACKGROUND-ON-STARTUP"}));
    EXPECT_FALSE(has_desktop_background_startup_arg({"--Desktop-background-on-startup"}));
}

TEST_F(StartupEntry, WrittenWithTheRunningProgramAndRemoved) {
    std::string exe;
    // The entry has to start the program that is running, here the test binary, so its path is
    // looked up and not written out.
    ASSERT_EQ(platform::current_executable(exe), 0);

    ASSERT_TRUE(storage::apply_windows_startup_registration(*registry_, true, true));
    EXPECT_EQ(exec_line(), platform::desktop_entry_exec({exe, "--desktop-background-on-startup"}));

    // A second registration replaces the entry, so the desktop flag from the first must be gone.
    ASSERT_TRUE(storage::apply_windows_startup_registration(*registry_, true, false));
    EXPECT_EQ(exec_line(), platform::desktop_entry_exec({exe}));

    // Off deletes the entry whatever the desktop flag says; deleting a missing one succeeds.
    ASSERT_TRUE(storage::apply_windows_startup_registration(*registry_, false, true));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(storage::apply_windows_startup_registration(*registry_, false, false));
}

TEST_F(StartupEntry, UnwritableFolderGivesTheStatusCode) {
    // A file where the autostart folder should be makes the open fail with ENOTDIR.
    std::ofstream(dir_ / "autostart") << "not a folder";
    auto r = storage::apply_windows_startup_registration(*registry_, true, false);
    ASSERT_FALSE(r);
    // The message ends in the errno value as a number, not in its text.
    EXPECT_EQ(r.error(), "Failed to open Windows startup registry key: " + std::to_string(ENOTDIR));
}

TEST(StartupSettingsRead, DesktopFlagNeedsEnabled) {
    ::zelvora::testing::TempDir dir("zelvora-startup-db");
    const fs::path db_path = dir / "zelvora.sqlite3";
    auto db = storage::open_database_at(db_path.string());
    ASSERT_TRUE(db) << db.error();
    // A null pointer means that the row is missing. Only the exact text "true" switches a setting
    // on, so "TRUE" and "yes" count as off, and the desktop flag reads as false unless start-up is
    // enabled.
    struct Case { const char* enabled; const char* desktop; bool e; bool d; } cases[] = {
        {nullptr, nullptr, false, false}, {"true", "true", true, true}, {"true", "false", true, false},
        {"false", "true", false, false},  {"TRUE", "true", false, false}, {"true", "yes", true, false},
    };
    for (auto& c : cases) {
        // Clears the rows of the previous case, so a null really tests a missing setting.
        ASSERT_TRUE(db->execute("DELETE FROM app_config"));
        if (c.enabled) {
            ASSERT_TRUE(storage::write_config(*db, "windows_startup_enabled", c.enabled));
        }
        if (c.desktop) {
            ASSERT_TRUE(storage::write_config(*db, "windows_startup_desktop_background", c.desktop));
        }
        auto r = storage::read_windows_startup_settings(*db);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->first, c.e) << (c.enabled ? c.enabled : "missing");
        EXPECT_EQ(r->second, c.d) << (c.desktop ? c.desktop : "missing");
    }
    fs::remove(db_path);
}
