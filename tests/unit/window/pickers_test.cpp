/*
 * Checks how the folder and image pickers turn what a dialog returns into what a command answers.
 * Single entries go straight to picked_entry_path, while the commands run through call() against
 * the app's fake dialogs. An answer has to be queued before the call it is meant for, because a
 * call that finds none queued counts as a cancelled dialog. The fake also records the requests it
 * receives, and the tests read the dialog's kind, title and owner from there.
 */
#include "editor/generated_content.h"
#include "support/command_test.h"
#include "window/pickers.h"

using namespace zelvora;
using test::CommandTest;
namespace fs = std::filesystem;

TEST(PickedEntries, UrlsBecomePaths) {
    // A plain path passes through unchanged, even a relative one. In a file URL the scheme and the
    // host localhost match in either letter case and drop out, %20 becomes a space, and another
    // host is kept as the start of a //server/share path.
    struct Case { const char* entry; const char* path; } ok[] = {
        {"/t/a", "/t/a"},
        {"file:///t/a%20b", "/t/a b"},
        {"file://localhost/t/a", "/t/a"},
        {"FILE://LOCALHOST/t/a", "/t/a"},
        {"file://server/share/x", "//server/share/x"},
        {"relative/dir", "relative/dir"},
    };
    // A refused entry reads as <error>, so it fails the comparison with its input named and the
    // remaining cases still run.
    for (auto& c : ok) EXPECT_EQ(window::picked_entry_path(c.entry).value_or("<error>"), c.path) << c.entry;
    // Refused are schemes other than file, a file URL whose path is not absolute, and a percent
    // sign without two hex digits after it.
    for (const char* bad : {"https://example.invalid/x", "file:relative", "file:///bad%zz", "trash:///x"})
    {
        auto r = window::picked_entry_path(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "URL is not a valid path") << bad;
    }
}

TEST_F(CommandTest, SourceFoldersSortedWithoutRepeats) {
    for (const char* name : {"apple", "Zoo", "D"}) fs::create_directories(dir / "t" / name);
    std::string t = (dir / "t").string();
    // Five entries leave three: the file URL resolves to the same path as the plain Zoo entry and
    // drops out as a repeat, and gone, which is not among the folders created above, is left out.
    app.fake_dialogs().push_answer({t + "/apple", t + "/Zoo", t + "/D", "file://" + t + "/Zoo", t + "/gone"});
    auto window = app.add_window("settings");
    auto a = call("pick_source_folders", nlohmann::json::object(), window);
    ASSERT_TRUE(a.ok) << a.text;
    // The order is by character code, not by alphabet: capitals come before small letters, so Zoo
    // stands ahead of apple.
    EXPECT_EQ(a.value, nlohmann::json({t + "/D", t + "/Zoo", t + "/apple"}));
    auto requests = app.fake_dialogs().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "pick_folders");
    EXPECT_EQ(requests[0].title, "选择素材文件夹");
    // The owner is the label of the window that made the call.
    EXPECT_EQ(requests[0].owner, "settings");

    EXPECT_EQ(call("pick_source_folders").text, "[]");  // cancelled
}

TEST_F(CommandTest, OneFolderPickers) {
    struct Case { const char* command; const char* title; const char* resolve; } cases[] = {
        {"pick_duplicate_folder", "选择重复资源保存位置", "Failed to resolve duplicate folder: "},
        {"pick_thumbnail_folder", "选择缩略图保存位置", "Failed to resolve thumbnail folder: "},
        {"pick_generated_content_folder", "选择生成内容保存位置", "Failed to resolve generated content folder: "},
    };
    for (auto& c : cases) {
        EXPECT_EQ(call(c.command).text, "null") << c.command;  // cancelled
        app.fake_dialogs().push_answer("/nowhere/at/all");     // not looked at
        EXPECT_EQ(call(c.command).value, "/nowhere/at/all");
        // An entry that is no path fails the call, and the error joins the command's own prefix to
        // the text from picked_entry_path.
        app.fake_dialogs().push_answer("https://example.invalid/folder");
        EXPECT_EQ(call(c.command).error(), std::string(c.resolve) + "URL is not a valid path");
        EXPECT_EQ(app.fake_dialogs().requests().back().title, c.title);
    }
}

TEST_F(CommandTest, ReferenceImagesFromTheFirstThreeEntries) {
    write_file(dir / "a.txt", "text");
    for (const char* n : {"b.png", "c.PNG", "d.png"}) write_file(dir / n, test::kPngBytes);
    std::string d = dir.string();
    // The limit of three counts entries before they are filtered: a.txt uses up one place and is
    // then dropped, so d.png in fourth place is not reached and two images remain.
    app.fake_dialogs().push_answer({d + "/a.txt", d + "/b.png", d + "/c.PNG", d + "/d.png"});
    auto a = call("pick_xai_reference_images");
    ASSERT_TRUE(a.ok) << a.text;
    ASSERT_EQ(a.value.size(), 2u);
    EXPECT_EQ(a.value[0]["path"], d + "/b.png");
    EXPECT_EQ(a.value[1]["path"], d + "/c.PNG");
    for (auto& image : a.value) EXPECT_EQ(image["dataUri"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(app.fake_dialogs().requests().back().kind, "pick_files");
    EXPECT_EQ(app.fake_dialogs().requests().back().title, "选择参考图片");

    write_file(dir / "fake.png", "not an image at all, but long enough");
    write_file(dir / "fake2.png", "");
    app.fake_dialogs().push_answer({d + "/b.png", d + "/fake2.png"});
    // An empty file named .png is typed by its extension and read.
    EXPECT_TRUE(call("pick_xai_reference_images").ok);

    // One picked image that cannot be read as a data address fails the whole call.
    write_file(dir / "avif.png", std::string("\0\0\0\x1c" "ftypavif" "\0\0\0\0" "mif1avif", 24));
    // The .png name does not help here: the contents carry an AVIF header, and the refusal comes
    // from them.
    app.fake_dialogs().push_answer({d + "/b.png", d + "/avif.png"});
    auto bad = call("pick_xai_reference_images");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error(), "Unsupported image");

    write_sparse_file(dir / "huge.png", test::kPngBytes, editor::kMaxImageDataUriBytes + 1);
    app.fake_dialogs().push_answer({d + "/b.png", d + "/huge.png"});
    auto huge = call("pick_xai_reference_images");
    // The limit is 33554432 bytes and the file is one byte longer. The number is written out here,
    // so it has to change together with the constant.
    EXPECT_EQ(huge.error().rfind("Failed to read image: the file has 33554433 bytes", 0), 0u) << huge.text;

    EXPECT_EQ(call("pick_xai_reference_images").text, "[]");  // cancelled
}

TEST_F(CommandTest, PickerWhoseDialogIsDroppedFails) {
    // Once shutdown has begun the dialog is dropped, and the command must still answer, with an
    // error under its own prefix, so that its caller is not left waiting.
    app.begin_shutdown();
    auto a = call("pick_duplicate_folder");
    EXPECT_EQ(a.error().rfind("Failed to open folder picker: ", 0), 0u) << a.text;
    auto b = call("pick_xai_reference_images");
    EXPECT_EQ(b.error().rfind("Failed to open image picker: ", 0), 0u) << b.text;
}
