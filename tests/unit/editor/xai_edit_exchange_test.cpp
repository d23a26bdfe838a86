#include <regex>

#include "http/https_client.h"
#include "storage/db.h"
#include "storage/xai_key.h"
#include "xai_stub_fixture.h"

using namespace zelvora;
using test::Answer;
using test::XaiStubTest;
namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(XaiStubTest, ChecksComeFirstInTheirOrder) {
    // Several rows break more than one rule, and the text shows which check comes first. The first
    // row has a blank prompt (U+3000 is a full-width space) and no references, and the prompt is
    // reported; 16:10 with 4k reports the ratio. The fourth has two paths for one data URI, which
    // is incomplete rather than empty. "Auto" and "1K" fail because the letter case counts.
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        {edit_args(" \u3000", {}, {}), "提示词不能为空"},
        {edit_args("p", {}, {"data:x"}), "参考图不能为空"},
        {edit_args("p", {"/a.png"}, {}), "参考图不能为空"},
        {edit_args("p", {"/a.png", "/b.png"}, {"data:x"}), "参考图数据不完整"},
        {with(edit_args("p"), {{"aspectRatio", "Auto"}}), "不支持的图片比例"},
        {with(edit_args("p"), {{"aspectRatio", "16:10"}, {"resolution", "4k"}}), "不支持的图片比例"},
        {with(edit_args("p"), {{"resolution", "1K"}}), "不支持的图片分辨率"},
    };
    for (const Case& c : cases) {
        Answer a = call("edit_image_with_xai", c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error(), c.error) << c.args.dump();
    }
    // A blank key comes before the options.
    ASSERT_TRUE(editor::save_xai_settings(app, " \t", (dir / "out").string()));
    // 16:10 is not an accepted ratio either, so getting the key's text shows that the key is
    // looked at earlier.
    Answer a = call("edit_image_with_xai", with(edit_args("p"), {{"aspectRatio", "16:10"}}));
    EXPECT_EQ(a.error(), "xAI Key 未设置");
    // None of the refusals so far may have reached the service.
    EXPECT_TRUE(requests().empty());

    // The argument rule of the command itself.
    for (json count : {json(256), json(-1), json(2.5), json(2.0), json("2")}) {
        Answer bad = call("edit_image_with_xai", with(edit_args("p"), {{"imageCount", count}}));
        EXPECT_TRUE(bad.error().starts_with("invalid args `imageCount` for command `edit_image_with_xai`")) << bad.text;
    }
    Answer ratio = call("edit_image_with_xai", with(edit_args("p"), {{"aspectRatio", 3}}));
    EXPECT_TRUE(ratio.error().starts_with("invalid args `aspectRatio`")) << ratio.text;
    Answer paths = call("edit_image_with_xai", with(edit_args("p"), {{"sourcePaths", nullptr}}));
    EXPECT_TRUE(paths.error().starts_with("invalid args `sourcePaths`")) << paths.text;
}

TEST_F(XaiStubTest, SendsTheBodyAndTwoHeaders) {
    // The blanks around the prompt and the ratio must be gone from the body that is sent.
    json args = edit_args(" scenario:ok-one ");
    args.update({{"aspectRatio", " 1:1 "}, {"resolution", "2k"}, {"imageCount", 2}});
    Answer a = call("edit_image_with_xai", args);
    ASSERT_TRUE(a.ok) << a.text;
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["path"], "/v1/images/edits");
    // The body is compared as text, which fixes the key order too. A single reference goes out as
    // one `image` object; several go out as the `images` array, as the second half of this test
    // shows.
    EXPECT_EQ(sent[0]["body"],
              R"({"aspect_ratio":"1:1","image":{"type":"image_url","url":"data:image/png;base64,QUJD"},)"
              R"("model":"grok-imagine-image-quality","n":2,"prompt":"scenario:ok-one","resolution":"2k"})");
    json headers = sent[0]["headers"];
    EXPECT_EQ(headers["Authorization"], "Bearer secret-key");
    EXPECT_EQ(headers["Content-Type"], "application/json");
    // What HTTP itself needs is taken out along with the two expected headers. Anything the client
    // library adds on its own, such as a user agent, would be left over and fail the comparison.
    headers.erase("Authorization");
    headers.erase("Content-Type");
    headers.erase("Host");
    headers.erase("Content-Length");
    EXPECT_EQ(headers, json::object()) << "no header beyond the two and those HTTP needs";

    // Four references: the first three are sent; "auto" and an absent count send no key and n 1.
    json four = edit_args("scenario:ok-one", {"/1.png", "/2.png", "/3.png", "/4.png"}, {"u1", "u2", "u3", "u4"});
    four["aspectRatio"] = "auto";
    ASSERT_TRUE(call("edit_image_with_xai", four).ok);
    json body = json::parse(requests().back()["body"].get<std::string>());
    EXPECT_EQ(body["images"].size(), 3u);
    EXPECT_FALSE(body.contains("image"));
    EXPECT_FALSE(body.contains("aspect_ratio"));
    EXPECT_EQ(body["n"], 1);
}

TEST_F(XaiStubTest, SavesAddressAndBase64ImagesAndOneArchive) {
    // The answer holds one image by address and one as base64, so both ways of saving run in a
    // single edit.
    Answer a = call("edit_image_with_xai", edit_args("scenario:ok"));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.text.starts_with(R"({"path":")")) << a.text;
    auto names = outputs();
    ASSERT_EQ(names.size(), 2u);
    // The two saves may fall in different seconds, so the names are ordered by extension.
    std::sort(names.begin(), names.end(),
              [](const std::string& l, const std::string& r) { return fs::path(l).extension() < fs::path(r).extension(); });
    EXPECT_TRUE(std::regex_match(names[0], std::regex("stem-xai-[0-9]+\\.png"))) << names[0];
    EXPECT_TRUE(std::regex_match(names[1], std::regex("stem-xai-[0-9]+\\.webp"))) << names[1];
    ASSERT_EQ(a.value["paths"].size(), 2u);
    EXPECT_EQ(a.value["path"], a.value["paths"][0]);
    // The paths keep the order of the answer, not of the file names: the downloaded WebP comes
    // first and the base64 PNG second.
    EXPECT_EQ(fs::path(a.value["paths"][0].get<std::string>()).extension(), ".webp");
    // The content is checked as well as the ending: a WebP file starts with RIFF, and a PNG has
    // one byte before its three letters.
    EXPECT_EQ(test::read_file(a.value["paths"][0].get<std::string>()).substr(0, 4), "RIFF");
    EXPECT_EQ(test::read_file(a.value["paths"][1].get<std::string>()).substr(1, 3), "PNG");
    // The answer whole, its keys in byte order.
    EXPECT_NE(a.text.find(R"("response":{"created":1700000000,"data":[{"url":")"), std::string::npos) << a.text;

    ASSERT_EQ(archives(), 1u);
    auto archive = *fs::directory_iterator(dir / "appdata" / "xai-edit-archives");
    EXPECT_TRUE(std::regex_match(archive.path().filename().string(), std::regex("stem-[0-9]+\\.json")));
    std::string text = test::read_file(archive.path());
    json record = json::parse(text);
    EXPECT_EQ(record["sourceLabel"], "stem.jpg");
    EXPECT_EQ(record["prompt"], "scenario:ok");
    EXPECT_EQ(record["imageCount"], 1);
    // An option that was not given is recorded as null, while the missing image count above is
    // recorded as the 1 that was sent.
    EXPECT_EQ(record["aspectRatio"], nullptr);
    EXPECT_EQ(record["outputPaths"], a.value["paths"]);
    EXPECT_EQ(record["response"], a.value["response"]);
    // The whole text is searched, so the key may not turn up under any member, nor inside the
    // recorded answer.
    EXPECT_EQ(text.find("secret-key"), std::string::npos);
}

TEST_F(XaiStubTest, RefusalsBecomeUserTexts) {
    // The status alone does not decide the text. The 401 row reports moderation instead of a bad
    // key, and a 400 shows the service's message when there is one and general advice when there
    // is none. Statuses without a text of their own show their number and name, with a placeholder
    // for 600, which has no name.
    struct Case {
        std::string scenario;
        std::string error;
    } cases[] = {
        {"status-500", "xAI 服务暂时不可用，请稍后重试"},
        {"status-429-quota", "xAI 账户额度不足，请充值或调整账单后重试"},
        {"status-401-moderation", "内容审核未通过，请调整提示词或参考图后重试"},
        {"status-403", "xAI Key 无效或已失效"},
        {"status-400-message", "xAI 请求失败：Image too large"},
        {"status-400", "xAI 请求失败，请检查提示词和参考图"},
        {"status-404", "xAI 请求失败（HTTP 404 Not Found）"},
        {"status-600", "xAI 请求失败（HTTP 600 <unknown status code>）"},
        {"no-images", "未返回图片"},
    };
    for (const Case& c : cases) {
        Answer a = call("edit_image_with_xai", edit_args("scenario:" + c.scenario));
        EXPECT_EQ(a.error(), c.error) << c.scenario;
    }
    Answer a = call("edit_image_with_xai", edit_args("scenario:not-json"));
    // The middle of this text is the JSON library's wording, so only the start and the quoted body
    // at the end are compared.
    EXPECT_TRUE(a.error().starts_with("Failed to parse xAI response: [json.exception.parse_error")) << a.error();
    EXPECT_TRUE(a.error().ends_with(": <html>busy</html>")) << a.error();
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(archives(), 0u);
}

// An answer nested beyond the JSON depth limit fails to parse before anything is built from it;
// one at the limit is saved and archived.
TEST_F(XaiStubTest, AnswersNestedTooDeeplyAreParseFailures) {
    // The enclosing object adds a level, so "deep-256" comes to 257 and is just over the limit.
    // "deep-60000" shows that far greater depth ends in the same error instead of exhausting the
    // stack. The messages quote the body, so the test output is cut to 200 characters.
    for (const char* scenario : {"deep-60000", "deep-256"}) {
        Answer a = call("edit_image_with_xai", edit_args(std::string("scenario:") + scenario));
        EXPECT_TRUE(a.error().starts_with("Failed to parse xAI response: JSON nested deeper than 256 levels: "
                                          "{\"data\":[{\"b64_json\":"))
            << scenario << ": " << a.error().substr(0, 200);
        EXPECT_TRUE(a.error().ends_with("]]]}")) << scenario;
    }
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(archives(), 0u);

    // The answer object is the first level, so "deep" may hold one level less than the limit.
    Answer a = call("edit_image_with_xai", edit_args("scenario:deep-255"));
    ASSERT_TRUE(a.ok) << a.text.substr(0, 200);
    EXPECT_EQ(outputs().size(), 1u);
    ASSERT_EQ(archives(), 1u);
    auto archive = *fs::directory_iterator(dir / "appdata" / "xai-edit-archives");
    // Two lines a level, indented two blanks a level: about 130 KB, where 20,000 levels gave 800 MB.
    EXPECT_LT(fs::file_size(archive.path()), 256u << 10);
}

// A body cut off inside a UTF-8 sequence shows one U+FFFD for it, in both failure texts.
TEST_F(XaiStubTest, CutOffSequencesInBodiesBecomeOneReplacement) {
    Answer parse = call("edit_image_with_xai", edit_args("scenario:not-json-cut"));
    EXPECT_TRUE(parse.error().starts_with("Failed to parse xAI response: [json.exception.parse_error")) << parse.error();
    EXPECT_TRUE(parse.error().ends_with(": <html>\uFFFD")) << parse.error();
    Answer download = call("edit_image_with_xai", edit_args("scenario:download-cut"));
    EXPECT_EQ(download.error(), "Failed to download generated image: HTTP 404 Not Found: missing \uFFFD");
}

// Each image is written as soon as it is ready, so the two before the failing download stay on
// disk. The archive is written only after the last image, so a failed edit has none.
TEST_F(XaiStubTest, AFailedDownloadKeepsTheEarlierImagesAndWritesNoArchive) {
    Answer a = call("edit_image_with_xai", edit_args("scenario:third-fails"));
    EXPECT_EQ(a.error(), "Failed to download generated image: HTTP 404 Not Found: no such image");
    EXPECT_EQ(outputs().size(), 2u);
    EXPECT_EQ(archives(), 0u);
}

TEST_F(XaiStubTest, ImagesAreFetchedOverHttpsOnly) {
    // The first three addresses have a scheme other than https from the start; the last one is
    // redirected to http. The missing "HTTP 3" shows that the redirect was followed up and
    // refused, not reported as a failed status.
    for (const char* scenario : {"scheme-file", "scheme-http", "scheme-ftp", "redirect-http"}) {
        Answer a = call("edit_image_with_xai", edit_args(std::string("scenario:") + scenario));
        EXPECT_TRUE(a.error().starts_with("Failed to download generated image: ")) << scenario << ": " << a.error();
        EXPECT_EQ(a.error().find("HTTP 3"), std::string::npos) << a.error();
    }
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(archives(), 0u);
}

TEST_F(XaiStubTest, ClientTimeOutsAndCapsAreSendingOrReadingFailures) {
    http::Request slow;
    slow.method = "POST";
    slow.url = base_ + "/scenario/slow-3/v1/images/edits";
    slow.body = "{}";
    // One second is shorter than the delay of this scenario, so the time runs out before an answer
    // begins, and that counts as a failure of sending.
    slow.timeout_seconds = 1;
    slow.ca_file = (stub_dir_ / "ca.pem").string();
    auto late = http::perform(slow);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().stage, http::FailureStage::Send);
    EXPECT_NE(late.error().text.find("timed out"), std::string::npos) << late.error().text;

    // The copy keeps the test authority and the body. The longer time-out makes sure that only the
    // 10-byte limit can end this request, and the failure is one of reading because the answer has
    // already begun.
    http::Request big = slow;
    big.url = base_ + "/v1/images/edits";
    big.timeout_seconds = 60;
    big.max_body_bytes = 10;
    auto capped = http::perform(big);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().stage, http::FailureStage::Read);
    EXPECT_EQ(capped.error().text, "the answer is larger than 10 bytes");

    // Without the test authority the stand-in's certificate is not trusted.
    http::Request untrusted = big;
    // The 10-byte limit is still set, but the TLS handshake fails before there is an answer to
    // measure, so the stage is Send and not Read.
    untrusted.ca_file.clear();
    auto refused = http::perform(untrusted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, http::FailureStage::Send);
}

// While an edit waits on a slow service, the synchronous commands answer, and a second edit runs
// beside it.
TEST_F(XaiStubTest, EditsWaitWithoutHoldingOtherCommands) {
    auto first = shell::make_call("edit_image_with_xai", edit_args("scenario:slow-5"));
    ASSERT_TRUE(test::deliver_to_commands(app, first.invoke));
    // The test gives up its own hold on the responder. What was delivered keeps the call alive,
    // and the answer arrives later in `outcome`.
    first.invoke.responder.reset();
    auto second = shell::make_call("edit_image_with_xai", edit_args("scenario:slow-5"));
    ASSERT_TRUE(test::deliver_to_commands(app, second.invoke));
    second.invoke.responder.reset();

    // Both requests reach the service before either is answered.
    ASSERT_TRUE(app.run_until([&] { return requests().size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_FALSE(first.outcome->answered());
    EXPECT_FALSE(second.outcome->answered());

    Answer listing = call("list_images", {{"cursor", nullptr}, {"limit", 10}});
    EXPECT_TRUE(listing.ok) << listing.text;
    Answer settings = call("get_settings");
    EXPECT_TRUE(settings.ok) << settings.text;
    Answer scan = call("scan_library", {{"paths", json::array()}});
    EXPECT_TRUE(scan.ok) << scan.text;
    // The first edit must still be open here, or the three commands above would prove nothing
    // about answering beside it.
    EXPECT_FALSE(first.outcome->answered()) << "the listing answered while the edit was outstanding";

    ASSERT_TRUE(app.run_until([&] { return first.outcome->answered() && second.outcome->answered(); },
                              std::chrono::seconds(60)));
    EXPECT_TRUE(first.outcome->ok) << first.outcome->text;
    EXPECT_TRUE(second.outcome->ok) << second.outcome->text;
    // Each edit saves two images and one archive of its own, so edits that run together may not
    // overwrite each other's files.
    EXPECT_EQ(archives(), 2u);
    EXPECT_EQ(outputs().size(), 4u);
}
