/*
 * Follows generated images from the service's JSON answer to files on disk.
 * `extract_generated_images` turns the answer into a list of sources, each an address or a data
 * URI, and `save_generated_images` writes such a list in order and gives the paths.
 * `extension_for_image_address` picks the file ending where only an address is known.
 */
#include <regex>

#include "editor/generated_content.h"
#include "editor/result_images.h"
#include "support/command_test.h"

using namespace zelvora;
using namespace zelvora::editor;
using test::CommandTest;
namespace fs = std::filesystem;
using nlohmann::json;

TEST(ResultImages, SourcesOfAnAnswer) {
    // An array under `data` is read first, entry by entry; if it gives nothing, the answer's own
    // members are tried. A `data` that is an object is passed over. Among the address members the
    // first one present decides, even with a wrong type: "url":5 hides a good `image_url`, though
    // base64 may still follow, as in the row with 7. Plain base64 gets a PNG data URI header,
    // while text that already starts with "data:" stays as it is.
    struct Case {
        const char* answer;
        std::vector<std::string> sources;
    } cases[] = {
        {R"({"data":[{"url":"https://h/a.webp"},{"b64_json":"QUJD"}]})",
         {"https://h/a.webp", "data:image/png;base64,QUJD"}},
        {R"({"data":[{"revised_prompt":"x"},{"b64_json":"data:image/webp;base64,QQ=="}]})",
         {"data:image/webp;base64,QQ=="}},
        {R"({"data":[{"revised_prompt":"x"}]})", {}},
        {R"({"data":[{"x":1}],"url":"https://h/top.png"})", {"https://h/top.png"}},
        {R"({"data":{"url":"https://h/a.png"},"image_url":"https://h/b.png"})", {"https://h/b.png"}},
        {R"({"url":null,"b64_json":"QUJD"})", {"data:image/png;base64,QUJD"}},
        {R"({"url":5,"image_url":"https://h/b.png"})", {}},        // the first existing member decides
        {R"({"image":{"url":"https://h/i.png"},"url":7,"base64":"QQ"})", {"data:image/png;base64,QQ"}},
        {R"({"image":{"base64":"data:"}})", {"data:"}},
        {R"({"url":""})", {""}},
        {R"({"b64_json":3})", {}},
        {R"("https://h/a.png")", {}},
        {R"([{"url":"https://h/a.png"}])", {}},
        {R"({"data":[{"data":[{"url":"https://h/nested.png"}]}]})", {"https://h/nested.png"}},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_generated_images(json::parse(c.answer)), c.sources) << c.answer;
}

TEST(ResultImages, ExtensionOfAnAddress) {
    // The query is cut off before the ending is read, so a.exe?x.jpg does not count as jpg. A
    // known ending keeps its letter case; an unknown one, or a name that is only ".webp", gives
    // png.
    struct { const char* address; const char* ext; } cases[] = {
        {"https://h/img.JPEG?sig=a.png", "JPEG"}, {"https://h/a.webp", "webp"}, {"https://h/x\\y\\b.gif", "gif"},
        {"https://h/download", "png"},           {"https://h/a.php", "png"},   {"https://h/a.exe?x.jpg", "png"},
        {"https://h/.webp", "png"},              {"https://h", "png"},         {"", "png"},
        {"https://h/a.tar.TIF", "TIF"},
    };
    for (auto& c : cases) EXPECT_EQ(extension_for_image_address(c.address), c.ext) << c.address;
}

TEST_F(CommandTest, SavedImagesTakeTheNextFreeNameAndErrorsStopTheLoop) {
    ASSERT_TRUE(save_xai_settings(app, "", (dir / "out").string()));
    auto saved = save_generated_images(
        app, {"data:image/png;base64,QUJD", "data:image/png;base64,QUJE", "data:image/jpg;base64,QQ=="}, "/p/cat.jpg", {});
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->size(), 3u);
    for (const std::string& path : *saved) EXPECT_TRUE(fs::exists(path)) << path;
    // Same second and extension: the second one carries -1 (unless the clock turned in between).
    std::smatch m;
    std::string first = fs::path((*saved)[0]).filename(), second = fs::path((*saved)[1]).filename();
    ASSERT_TRUE(std::regex_match(first, m, std::regex("cat-xai-([0-9]+)\\.png")));
    if (second.find(m[1].str()) != std::string::npos) {
        EXPECT_EQ(second, "cat-xai-" + m[1].str() + "-1.png");
    }
    EXPECT_EQ(fs::path((*saved)[2]).extension(), ".png");  // image/jpg is not a known type

    // The second source has no semicolon in its header and ends the loop. The first file stays on
    // disk and the third source is not reached, hence one dog file below.
    auto bad = save_generated_images(app, {"data:image/png;base64,QUJD", "data:image/png,QUJD", "data:x;,QQ"}, "/p/dog.png", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid data URI header");
    size_t dogs = 0;
    for (auto& e : fs::directory_iterator(dir / "out")) dogs += e.path().filename().string().starts_with("dog-");
    EXPECT_EQ(dogs, 1u);
    EXPECT_EQ(save_generated_images(app, {"data:image/png;base64,QU-D"}, "", {}).error(), "Invalid base64 data");
    EXPECT_EQ(save_generated_images(app, {"data:"}, "", {}).error(), "Invalid data URI");
}
