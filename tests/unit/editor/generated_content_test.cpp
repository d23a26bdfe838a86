/*
 * Checks how image content passes between data URIs and files: splitting a URI, naming its file,
 * reading an image into a URI and saving a URI as a new file. Some tests call the editor functions
 * directly; the others send named commands through `call` and look at the answer, the files below
 * `dir` and the stored settings. Settings and saves meet in `appdata/generated-content`, the
 * folder used when no other is chosen.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "shared/base64.h"
#include "editor/generated_content.h"
#include "support/answer_within.h"
#include "support/command_test.h"

using namespace zelvora;
using test::CommandTest;
namespace fs = std::filesystem;

TEST(DataUri, Split) {
    // A row with an `error` leaves the other two null. The comma is looked for first: "data:" has
    // the right start but no comma, so it gets the shorter error. The header must then hold a
    // semicolon before that comma, so the one inside "QU;JD" does not count. The word base64 is
    // not required, as the charset row shows.
    struct Case { const char* uri; const char* mime; const char* payload; const char* error; } cases[] = {
        {"data:image/png;base64,QUJD", "image/png", "QUJD", nullptr},
        {"data:;base64,QUJD", "", "QUJD", nullptr},
        {"data:image/svg+xml;charset=utf-8,PHN2Zz4=", "image/svg+xml", "PHN2Zz4=", nullptr},
        {"data:image/png,QUJD", nullptr, nullptr, "Invalid data URI header"},
        {"DATA:image/png;base64,QUJD", nullptr, nullptr, "Invalid data URI header"},
        {"data:image/png,QU;JD", nullptr, nullptr, "Invalid data URI header"},
        {"data:", nullptr, nullptr, "Invalid data URI"},
        {"", nullptr, nullptr, "Invalid data URI"},
    };
    for (auto& c : cases) {
        auto r = editor::split_data_uri(c.uri);
        if (c.error) {
            ASSERT_FALSE(r) << c.uri;
            EXPECT_EQ(r.error(), c.error) << c.uri;
        } else {
            ASSERT_TRUE(r) << c.uri;
            EXPECT_EQ(r->first, c.mime);
            EXPECT_EQ(r->second, c.payload);
        }
    }
}

TEST(DataUri, MimeExtensionsAndStems) {
    // An unknown type falls back to png, and image/jpg counts as unknown: only image/jpeg gives
    // jpg. Saving an image/jpg URI further down therefore ends in .png.
    struct { const char* mime; const char* ext; } exts[] = {
        {"image/jpeg", "jpg"}, {"image/webp", "webp"}, {"image/tiff", "tiff"}, {"image/gif", "gif"},
        {"image/bmp", "bmp"},  {"image/png", "png"},   {"image/jpg", "png"},   {"IMAGE/PNG", "png"}, {"", "png"},
    };
    for (auto& e : exts) EXPECT_EQ(editor::extension_for_image_mime(e.mime), e.ext) << e.mime;
    // Only the last extension is cut, and a leading dot does not begin one. A path without a
    // usable name, empty or ending in "..", gives "image".
    struct { const char* path; const char* stem; } stems[] = {
        {"/photos/cat.jpg", "cat"}, {"", "image"}, {"/a/..", "image"}, {"/a/.cover", ".cover"},
        {"archive.tar.gz", "archive.tar"}, {"/photos/beach", "beach"},
    };
    for (auto& s : stems) EXPECT_EQ(editor::source_stem(s.path), s.stem) << s.path;
}

TEST_F(CommandTest, ReadImageDataUriUsesTheContent) {
    write_file(dir / "shot.PNG", test::kPngBytes);
    write_file(dir / "a.jpg", test::kGifBytes);
    // The length is passed because the bytes hold zeros: without it the string would end after the
    // first four letters.
    write_file(dir / "qoi.png", std::string("qoif\0\0\0\x01\0\0\0\x01\x04\x00", 14));
    fs::create_directories(dir / "x.png");
    write_file(dir / "notes.txt", test::kPngBytes);
    // Name and content both decide. PNG bytes in notes.txt are refused for the extension, the
    // bytes in qoi.png for their format. Where both pass, the type comes from the bytes, so a.jpg
    // with GIF content gives image/gif.
    struct Case { fs::path path; std::string prefix; std::string error; } cases[] = {
        {dir / "shot.PNG", "data:image/png;base64,", ""},
        {dir / "a.jpg", "data:image/gif;base64,", ""},
        {dir / "qoi.png", "", "Unsupported image"},
        {dir / "x.png", "", "Unsupported image"},
        {dir / "notes.txt", "", "Unsupported image"},
        {dir / "missing.png", "", "Invalid image path"},
        {"", "", "Invalid image path"},
    };
    for (auto& c : cases) {
        // The blanks around the path must be trimmed: the row with the empty path arrives as three
        // blanks and still counts as no path.
        auto a = call("read_image_data_uri", {{"path", "  " + c.path.string() + " "}});
        if (c.error.empty()) {
            ASSERT_TRUE(a.ok) << a.text;
            EXPECT_EQ(a.value.get<std::string>().rfind(c.prefix, 0), 0u) << c.path;
        } else {
            EXPECT_EQ(a.error(), c.error) << c.path;
        }
    }
    auto a = call("read_image_data_uri", {{"path", (dir / "a.jpg").string()}});
    EXPECT_EQ(a.value, "data:image/gif;base64," + base64_encode(std::string_view(test::kGifBytes)));
}

// A huge file would be read whole and turned into base64 on the main thread.
TEST_F(CommandTest, ReadImageDataUriRefusesAFileOverTheCapBeforeReading) {
    write_sparse_file(dir / "at-cap.png", test::kPngBytes, editor::kMaxImageDataUriBytes);
    write_sparse_file(dir / "over.png", test::kPngBytes, editor::kMaxImageDataUriBytes + 1);
    auto at_cap = editor::read_image_data_uri((dir / "at-cap.png").string());
    ASSERT_TRUE(at_cap) << at_cap.error();
    // 22 is the length of `data:image/png;base64,`. Base64 turns each started group of 3 bytes
    // into 4 characters: 33554432 bytes make 11184811 groups, so 44739244 characters.
    EXPECT_EQ(at_cap->size(), 22 + (editor::kMaxImageDataUriBytes + 2) / 3 * 4);
    auto over = call("read_image_data_uri", {{"path", (dir / "over.png").string()}});
    EXPECT_EQ(over.error(), "Failed to read image: the file has 33554433 bytes, more than the 33554432 an "
                            "image may have");
}

// The file is checked and read through one open: a FIFO that takes its name between the two
// has no writer and would hold up the main thread for good.
TEST_F(CommandTest, ReadImageDataUriAnswersAtOnceWhenAFifoTakesTheName) {
    const fs::path image = dir / "ref.png", other = dir / "other.png";
    write_file(image, test::kPngBytes);
    ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps the two names in one step, so ref.png exists at every moment, as the
    // image or as the FIFO. That is why the loop accepts no answer about a missing file.
    std::thread swapper([&] {
        while (!stop) ::renameat2(AT_FDCWD, image.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    int answered = 0;
    for (int trial = 0; trial < 150; ++trial) {
        auto uri = zelvora::testing::answer_within(std::chrono::seconds(2),
                                                   [&] { return editor::read_image_data_uri(image.string()); });
        // No value means that the two seconds ran out. Leaving the loop keeps `answered` below
        // 150, which fails the check after the cleanup.
        if (!uri) break;
        ++answered;
        if (*uri) EXPECT_TRUE((*uri)->starts_with("data:image/png;base64,"));
        else EXPECT_EQ(uri->error(), "Unsupported image");
    }
    // The swapping ends before both names are opened for writing, so that one of them is surely
    // the FIFO. A writer that opens it releases a reader blocked in open; O_NONBLOCK keeps the
    // test itself from waiting when there is no reader.
    stop = true;
    swapper.join();
    // Let a stuck reader go.
    for (const fs::path& p : {image, other}) ::close(::open(p.c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_EQ(answered, 150);

    // The link is judged by its target, a device whose content never ends, so reading it to the
    // end would not return.
    fs::create_symlink("/dev/zero", dir / "zero.png");
    EXPECT_EQ(editor::read_image_data_uri((dir / "zero.png").string()).error(), "Unsupported image");
}

TEST_F(CommandTest, GeneratedImagesNeverReplaceAFile) {
    std::string uri = "data:image/png;base64," + base64_encode(std::string_view(test::kPngBytes));
    auto first = call("save_generated_image", {{"dataUri", uri}, {"sourcePath", "/photos/cat.jpg"}});
    auto second = call("save_generated_image", {{"dataUri", uri}, {"sourcePath", "/photos/cat.jpg"}});
    ASSERT_TRUE(first.ok) << first.text;
    ASSERT_TRUE(second.ok) << second.text;
    std::string p1 = first.value["path"], p2 = second.value["path"];
    fs::path folder = dir / "appdata" / "generated-content";
    EXPECT_EQ(fs::path(p1).parent_path(), folder);
    std::string name1 = fs::path(p1).filename().string(), name2 = fs::path(p2).filename().string();
    ASSERT_EQ(name1.rfind("cat-xai-", 0), 0u) << name1;
    // `cat-xai-` has 8 characters and `.png` has 4, so cat-xai-1700000000.png, 22 long, gives the
    // 10 digits between them.
    std::string stamp = name1.substr(8, name1.size() - 8 - 4);
    if (name2 != "cat-xai-" + stamp + "-1.png") {
        // The clock may have moved on between the two calls.
        EXPECT_EQ(name2.rfind("cat-xai-", 0), 0u);
        EXPECT_NE(name1, name2);
    }
    EXPECT_EQ(name1, "cat-xai-" + stamp + ".png");
    EXPECT_TRUE(app.fake_asset_scope().is_allowed(p1));

    auto jpg = call("save_generated_image", {{"dataUri", "data:image/jpg;base64,QUJD"}, {"sourcePath", ""}});
    ASSERT_TRUE(jpg.ok);
    std::string name3 = fs::path(jpg.value["path"].get<std::string>()).filename().string();
    EXPECT_EQ(name3.rfind("image-xai-", 0), 0u);
    EXPECT_EQ(name3.substr(name3.size() - 4), ".png");

    // The minus sign belongs to the URL-safe alphabet, not to standard base64, so this fails at
    // decoding, after the header has passed.
    EXPECT_EQ(call("save_generated_image", {{"dataUri", "data:image/png;base64,QU-D"}, {"sourcePath", "x"}}).error(),
              "Invalid base64 data");
    EXPECT_EQ(call("save_generated_image", {{"dataUri", "nocomma"}, {"sourcePath", "x"}}).error(), "Invalid data URI");
}

TEST_F(CommandTest, KeyStatusFollowsTheSavedSettings) {
    EXPECT_EQ(call("get_xai_key_status").text, R"({"configured":false})");
    ASSERT_TRUE(call("save_xai_settings", {{"xaiKey", "  sk-test  "}, {"generatedContentDir", ""}}).ok);
    EXPECT_EQ(call("get_xai_key_status").text, R"({"configured":true})");
    EXPECT_EQ(stored("generated_content_dir"), (dir / "appdata" / "generated-content").string());
    EXPECT_TRUE(fs::is_directory(dir / "appdata" / "generated-content"));
    // A key of blanks alone counts as no key, so saving one takes a configured key away.
    ASSERT_TRUE(call("save_xai_settings", {{"xaiKey", "   "}, {"generatedContentDir", ""}}).ok);
    EXPECT_EQ(call("get_xai_key_status").text, R"({"configured":false})");
}

TEST_F(CommandTest, GeneratedFolderChoice) {
    // The application-data folder itself gives the default folder.
    ASSERT_TRUE(call("save_xai_settings", {{"xaiKey", ""}, {"generatedContentDir", (dir / "appdata").string()}}).ok);
    EXPECT_EQ(stored("generated_content_dir"), (dir / "appdata" / "generated-content").string());
    // Another folder is created and made canonical.
    ASSERT_TRUE(call("save_xai_settings", {{"xaiKey", ""}, {"generatedContentDir", (dir / "out" / "." / "gen").string()}}).ok);
    EXPECT_EQ(stored("generated_content_dir"), (dir / "out" / "gen").string());
    // x.png does not exist: the scope covers the chosen folder, not just files already saved
    // there.
    EXPECT_TRUE(app.fake_asset_scope().is_allowed((dir / "out" / "gen" / "x.png").string()));
    // A folder that cannot be created leaves the key as it was.
    ASSERT_TRUE(call("save_xai_settings", {{"xaiKey", "sk-1"}, {"generatedContentDir", ""}}).ok);
    write_file(dir / "blocker", "a file");
    // The parent is a regular file, so the folder cannot be made, and sk-2 must not be stored
    // without it.
    auto a = call("save_xai_settings", {{"xaiKey", "sk-2"}, {"generatedContentDir", (dir / "blocker" / "sub").string()}});
    EXPECT_EQ(a.error().rfind("Failed to create generated content directory: ", 0), 0u) << a.text;
    EXPECT_EQ(call("get_settings").value["xaiKey"], "sk-1");
}
