#include <gtest/gtest.h>

#include "app/configuration.h"
#include "app/updates.h"
#include "unit/update/server_fixture.h"
#include "support/fake_app.h"
#include "support/page_route.h"

using namespace zelvora;
namespace fs = std::filesystem;

namespace {

class UpdateCommands : public test::UpdateServer {
protected:
    void SetUp() override {
        app = std::make_unique<shell::FakeApp>(app::build_app_context({}, {}));
        setenv("ZELVORA_TEST_UPDATE_PUBKEY", test::read_text(dir_ / "pub.key").c_str(), 1);
        setenv("ZELVORA_TEST_UPDATE_CA", (dir_ / "ca.pem").c_str(), 1);
        // Each test gets its own program folder, the first being installed-1, so an install in one
        // cannot change what another finds. The counter is static because gtest builds a new
        // fixture object for every test.
        exe_ = dir_ / ("installed-" + std::to_string(++counter_)) / "zelvora";
        test::write_text(exe_, "old program");
        setenv("ZELVORA_TEST_UPDATE_EXECUTABLE", exe_.c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so all four variables are cleared or they
        // would reach later tests.
        for (const char* v : {"ZELVORA_TEST_UPDATE_ENDPOINT", "ZELVORA_TEST_UPDATE_PUBKEY", "ZELVORA_TEST_UPDATE_CA",
                              "ZELVORA_TEST_UPDATE_EXECUTABLE"})
            unsetenv(v);
    }

    // Registers the updater as the setup hook does, with the endpoint given.
    void register_with(const std::string& endpoint) {
        setenv("ZELVORA_TEST_UPDATE_ENDPOINT", endpoint.c_str(), 1);
        auto error = app::register_updater_plugin(*app);
        // The registration error is kept in the app's state and not thrown away, which lets a
        // later command answer with it.
        app->state().manage(std::make_shared<app::UpdaterInitState>(app::UpdaterInitState{error}));
    }

    // Sends one command and runs the fake app's loop until it is answered, for 30 seconds at most.
    // The pair holds success and text: a success keeps its raw JSON, while an error that is a JSON
    // string comes back without quotes and escapes.
    std::pair<bool, std::string> call(const std::string& name) {
        auto fake = shell::make_call(name);
        EXPECT_TRUE(test::deliver_to_commands(*app, fake.invoke));
        fake.invoke.responder.reset();
        EXPECT_TRUE(app->run_until([&] { return fake.outcome->answered(); }, std::chrono::seconds(30)));
        auto v = fake.outcome->value();
        return {fake.outcome->ok, fake.outcome->ok || !v.is_string() ? fake.outcome->text : v.get<std::string>()};
    }

    void publish_release(const std::string& name, const std::string& version, const std::string& package,
                         bool good_signature) {
        fs::path pkg = dir_ / "www" / (name + ".bin");
        test::write_text(pkg, package);
        // Signing comes before the optional change, so a bad package carries a real signature made
        // for other bytes, not a malformed one.
        std::string signature = sign(pkg);
        if (!good_signature) test::write_text(pkg, package + " (changed after signing)");
        publish(name + ".json", release(version, "", base_ + "/" + name + ".bin", signature));
    }

    std::unique_ptr<shell::FakeApp> app;
    fs::path exe_;
    static inline int counter_ = 0;
};

}  // namespace

TEST_F(UpdateCommands, SameVersionIsNotAvailable) {
    publish("current.json", release("0.2.2", "", base_ + "/x.bin", "x"));
    register_with(base_ + "/current.json");
    auto [ok, text] = call("check_app_update");
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(text, R"({"available":false,"currentVersion":"0.2.2","version":null,"date":null,"body":null})");
    // Install is called on its own terms here and must also find that 0.2.2 is no newer than the
    // running 0.2.2.
    EXPECT_EQ(call("install_app_update").second, "当前没有可安装更新");
}

TEST_F(UpdateCommands, NewerReleaseWithoutNotesOrDate) {
    publish("newer.json", release("0.3.0", "", base_ + "/x.bin", "x"));
    register_with(base_ + "/newer.json");
    auto [ok, text] = call("check_app_update");
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(text, R"({"available":true,"currentVersion":"0.2.2","version":"0.3.0","date":null,"body":null})");
}

TEST_F(UpdateCommands, NotesAndDateAreReported) {
    publish("dated.json", release("0.3.1", R"("notes":"修复","pub_date":"2026-12-01T08:30:00Z")", base_ + "/x.bin", "x"));
    register_with(base_ + "/dated.json");
    auto [ok, text] = call("check_app_update");
    ASSERT_TRUE(ok) << text;
    // The date is rewritten, not passed through: 08:30:00Z becomes 8:30:00.0 +00:00:00, with no
    // leading zero on the hour.
    EXPECT_EQ(text, R"({"available":true,"currentVersion":"0.2.2","version":"0.3.1","date":"2026-12-01 8:30:00.0 +00:00:00","body":"修复"})");
}

TEST_F(UpdateCommands, MissingPackageReportsTheStatus) {
    publish("nopkg.json", release("0.3.0", "", base_ + "/no-such.bin", "x"));
    register_with(base_ + "/nopkg.json");
    // The signature "x" is no real one either, but the missing download is what gets reported. The
    // backticks are part of the message.
    EXPECT_EQ(call("install_app_update").second, "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(test::read_text(exe_), "old program");
}

TEST_F(UpdateCommands, BadSignatureLeavesTheProgramAlone) {
    publish_release("tampered", "0.3.0", "new program", false);
    register_with(base_ + "/tampered.json");
    auto [ok, text] = call("install_app_update");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "The update package signature does not match");
    EXPECT_EQ(test::read_text(exe_), "old program");
    EXPECT_EQ(app->restart_count(), 0);
}

TEST_F(UpdateCommands, GoodPackageIsInstalledAndRestarts) {
    publish_release("good", "0.3.0", "new program", true);
    register_with(base_ + "/good.json");
    // Not sent through call, which expects an answer: a successful install may end in a restart
    // instead. Waiting for either one also ends the wait early on an error, whose text is then
    // printed.
    auto fake = shell::make_call("install_app_update");
    ASSERT_TRUE(test::deliver_to_commands(*app, fake.invoke));
    fake.invoke.responder.reset();
    ASSERT_TRUE(app->run_until([&] { return app->restart_count() > 0 || fake.outcome->answered(); },
                               std::chrono::seconds(30)));
    EXPECT_EQ(app->restart_count(), 1) << fake.outcome->text;
    EXPECT_EQ(test::read_text(exe_), "new program");
}

TEST_F(UpdateCommands, ConfigurationFailuresNeedNoNetwork) {
    // Nothing has to listen at this endpoint, since both commands refuse plain HTTP before
    // connecting.
    register_with("http://127.0.0.1:9/latest.json");
    EXPECT_EQ(call("check_app_update").second, "更新服务必须使用 HTTPS endpoint");
    EXPECT_EQ(call("install_app_update").second, "更新服务必须使用 HTTPS endpoint");
}

TEST_F(UpdateCommands, NoEndpoint) {
    register_with("");
    EXPECT_EQ(call("check_app_update").second, "未配置更新服务");
}

TEST_F(UpdateCommands, FailedRegistrationIsReportedByBothCommands) {
    // Replaces the key from SetUp and must come before register_with, where the key is parsed. The
    // one failure then shows up as a line on stderr and in the answers of both commands.
    setenv("ZELVORA_TEST_UPDATE_PUBKEY", "not a key", 1);
    ::testing::internal::CaptureStderr();
    register_with(base_ + "/newer.json");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Failed to initialize updater plugin: invalid updater public key: Invalid minisign public key\n");
    EXPECT_EQ(call("check_app_update").second, "更新服务初始化失败: invalid updater public key: Invalid minisign public key");
    EXPECT_EQ(call("install_app_update").second, "更新服务初始化失败: invalid updater public key: Invalid minisign public key");
}
