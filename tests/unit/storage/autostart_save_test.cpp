/*
 * Runs the save command and the start-up sync against a real autostart entry inside a temporary
 * configuration folder. The command stores both settings and at once writes or deletes the entry;
 * the sync brings the entry in line with what is stored.
 */
#include "support/command_test.h"
#include "platform/startup_registry.h"
#include "storage/autostart.h"

using namespace zelvora;
using test::CommandTest;
namespace fs = std::filesystem;

namespace {

class StartupSave : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Set before the registry is made, so the entry lands in the test's folder whether the
        // variable is read at creation or at writing.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        registry = platform::make_xdg_startup_registry("com.nolt.zelvora2");
        // The application gets a plain pointer; the fixture keeps ownership.
        app.platform().startup = registry.get();
    }
    fs::path entry() const { return dir / "config" / "autostart" / "com.nolt.zelvora2.desktop"; }
    std::unique_ptr<platform::StartupRegistry> registry;
};

}  // namespace

TEST_F(StartupSave, SavesAndCarriesOut) {
    auto a = call("save_windows_startup_settings", {{"startupEnabled", true}, {"startupDesktopBackground", true}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, R"({"startupEnabled":true,"startupDesktopBackground":true})");
    std::ifstream in(entry());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The leading space and the newline show that the flag is a separate argument and the last one
    // on its line.
    EXPECT_NE(text.find(" --desktop-background-on-startup\n"), std::string::npos) << text;

    // Turning start-up off also clears the desktop flag, although the request asks for true. The
    // reply shows the values as stored.
    auto b = call("save_windows_startup_settings", {{"startupEnabled", false}, {"startupDesktopBackground", true}});
    EXPECT_EQ(b.text, R"({"startupEnabled":false,"startupDesktopBackground":false})");
    EXPECT_EQ(stored("windows_startup_enabled"), "false");
    EXPECT_EQ(stored("windows_startup_desktop_background"), "false");
    EXPECT_FALSE(fs::exists(entry()));
}

// Nothing is stored yet, so start-up counts as off and the sync deletes the entry left there.
TEST_F(StartupSave, StartUpRemovesAStaleEntry) {
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\nExec=/old/zelvora\n";
    ::testing::internal::CaptureStderr();
    storage::sync_windows_startup_registration(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(entry()));

    store("windows_startup_enabled", "true");
    storage::sync_windows_startup_registration(app);
    EXPECT_TRUE(fs::exists(entry()));
}

TEST_F(StartupSave, SyncFailurePrintsAndGoesOn) {
    // Without a data folder the settings cannot be read. The sync then prints the error and
    // returns, and does not stop the program's start.
    app.fail_app_data_dir("no home folder");
    ::testing::internal::CaptureStderr();
    storage::sync_windows_startup_registration(app);
    std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix; the cause that follows is left open.
    EXPECT_EQ(err.rfind("Failed to sync Windows startup settings: ", 0), 0u) << err;
}
