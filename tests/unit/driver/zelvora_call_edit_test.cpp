// The image edit through the command driver, a fresh process per call, against the stand-in.
#include <cstdio>

#include "unit/editor/xai_stub_fixture.h"

using namespace zelvora;
using test::XaiStubTest;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Makes one shell word: inside single quotes only the quote itself is special, so each one closes
// the string, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

class ZelvoraCallEdit : public XaiStubTest {
protected:
    // Runs zelvora-call with the data folder below the test folder; gives exit code and output.
    std::pair<int, std::string> drive(const std::string& name, const json& args) {
        // The two variables are set for the child alone. `name` goes in unquoted, so it must be a
        // plain word; stderr is dropped, so only stdout is compared.
        std::string command = "env HOME=" + quote(dir.string()) + " XDG_DATA_HOME=" + quote((dir / "data").string()) +
                              " " + quote(std::string(ZELVORA_BINARY_DIR) + "/zelvora-call") + " " + name + " " +
                              quote(args.dump()) + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        // Reads to the end before pclose, so a long answer cannot block the child on a full pipe.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        int status = ::pclose(pipe);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        // pclose gives a wait status, not an exit code; -1 stands for a shell that did not exit
        // normally.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }
};

TEST_F(ZelvoraCallEdit, EditAnswersPathsAndResponse) {
    // The spaces around the key must be gone from the Authorization header below, which a later
    // process sends.
    auto saved = drive("save_xai_settings", {{"xaiKey", " driver-key "}, {"generatedContentDir", (dir / "out").string()}});
    ASSERT_EQ(saved.first, 0) << saved.second;
    auto [code, out] = drive("edit_image_with_xai", edit_args("scenario:ok"));
    ASSERT_EQ(code, 0) << out;
    json reply = json::parse(out);
    // Checked on the raw text because the parsed object sorts its keys and loses the order
    // written.
    ASSERT_TRUE(out.starts_with(R"({"path":)")) << out;
    EXPECT_EQ(std::vector<std::string>({"path", "paths", "response"}),
              std::vector<std::string>({reply.begin().key(), std::next(reply.begin()).key(),
                                        std::next(reply.begin(), 2).key()}));
    ASSERT_EQ(reply["paths"].size(), 2u);
    for (auto& p : reply["paths"]) EXPECT_TRUE(fs::exists(p.get<std::string>())) << p;
    fs::path archives = dir / "data" / "com.nolt.zelvora2" / "xai-edit-archives";
    ASSERT_TRUE(fs::exists(archives));
    // Counted before the refused call below, so it covers the successful edit alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(archives), {}), 1);
    EXPECT_EQ(requests().front()["method"], "POST");
    EXPECT_EQ(requests().front()["headers"]["Authorization"], "Bearer driver-key");

    auto [refused, text] = drive("edit_image_with_xai", edit_args("scenario:status-403"));
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(text, "xAI Key 无效或已失效");
}
