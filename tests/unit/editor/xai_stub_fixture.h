// A CommandTest with the loopback stand-in of the image service (tests/support/xai_stub.py)
// running for the whole suite, the program pointed at it and a key stored.
#pragma once

#include <cstdlib>
#include <optional>

#include "editor/generated_content.h"
#include "files.h"
#include "support/script_server.h"
#include "support/temp_dir.h"
#include "support/command_test.h"

namespace zelvora::test {

// The server, its folder and its address are static and shared by the suite, while each test
// starts with an emptied request log and freshly saved settings. The fixture finds the service's
// certificate and request log in stub_dir_, the folder passed to the script.
class XaiStubTest : public CommandTest {
protected:
    // The order matters: the folder must exist before the script is given its path, and the port
    // is known only once the script has started. TearDownTestSuite also runs after the early
    // return, with stub_ still in its default state.
    static void SetUpTestSuite() {
#ifndef ZELVORA_TEST_BUILD
        return;  // only test builds can be pointed at the stand-in
#endif
        stub_tmp_.emplace("zelvora-xai-stub");
        stub_dir_ = *stub_tmp_;
        stub_ = start_script_server(std::string(ZELVORA_SOURCE_DIR) + "/tests/support/xai_stub.py", {stub_dir_});
        // An empty port is the sign of a failed start, and the assertion returns before the
        // environment is changed.
        ASSERT_FALSE(stub_.port.empty()) << "the stand-in service did not start";
        base_ = "https://127.0.0.1:" + stub_.port;
        setenv("ZELVORA_TEST_XAI_ENDPOINT", base_.c_str(), 1);
        setenv("ZELVORA_TEST_XAI_CA", (stub_dir_ / "ca.pem").c_str(), 1);
    }

    static void TearDownTestSuite() {
        // The server is stopped before the folder it was given is deleted.
        stop_script_server(stub_);
        stub_tmp_.reset();
    }

    void SetUp() override {
#ifndef ZELVORA_TEST_BUILD
        // The skip returns from SetUp at once, so neither the base setup nor the test body runs.
        GTEST_SKIP() << "only test builds can be pointed at the stand-in";
#endif
        CommandTest::SetUp();
        // The server outlives single tests, so its log is removed here, or requests() would also
        // return those of earlier tests. Removing a file that does not exist is not an error.
        std::filesystem::remove(stub_dir_ / "requests.jsonl");
        ASSERT_TRUE(editor::save_xai_settings(app, "  secret-key \u3000", (dir / "out").string()));
    }

    // The requests the stand-in received since the test began.
    static std::vector<nlohmann::json> requests() {
        // With no log file the stream fails to open without throwing, so a test that sent nothing
        // gets an empty vector. Each line must be a complete JSON document, as parse throws on a
        // partial one.
        std::vector<nlohmann::json> out;
        std::ifstream in(stub_dir_ / "requests.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // The generated-content folder's file names, sorted.
    std::vector<std::string> outputs() {
        std::vector<std::string> names;
        if (std::filesystem::exists(dir / "out"))
            for (auto& e : std::filesystem::directory_iterator(dir / "out")) names.push_back(e.path().filename());
        // Directory iteration has no fixed order, so tests can compare the list only after
        // sorting.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A folder that was never created counts as zero archives; without the check the iterator
    // would throw. The {} below stands for the end iterator.
    size_t archives() {
        auto folder = dir / "appdata" / "xai-edit-archives";
        if (!std::filesystem::exists(folder)) return 0;
        return std::distance(std::filesystem::directory_iterator(folder), {});
    }

    static nlohmann::json edit_args(const std::string& prompt, std::vector<std::string> paths = {"/pics/stem.jpg"},
                                    std::vector<std::string> uris = {"data:image/png;base64,QUJD"}) {
        return {{"sourcePaths", paths}, {"sourceDataUris", uris}, {"prompt", prompt}};
    }

    // The base is taken by value, so the caller's object stays as it was. Keys are replaced whole
    // at the top level: {"a":1} with {"a":2,"b":3} gives {"a":2,"b":3}, and nested objects are not
    // merged.
    static nlohmann::json with(nlohmann::json base, const nlohmann::json& extra) {
        base.update(extra);
        return base;
    }

    // The optional lets the folder be created in suite setup and deleted by reset() in teardown,
    // instead of living until the program ends.
    static inline std::optional<::zelvora::testing::TempDir> stub_tmp_;
    static inline std::filesystem::path stub_dir_;
    static inline ScriptServer stub_;
    static inline std::string base_;
};

}  // namespace zelvora::test
