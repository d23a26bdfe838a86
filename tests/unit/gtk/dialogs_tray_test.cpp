// Where the pickers open, the dialog test seam's answer file, and the tray icon image written
// for the indicator.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtk/gtk_dialogs.h"
#include "gtk/gtk_tray.h"
#include "support/temp_dir.h"

using namespace zelvora::shell;
using namespace zelvora::gtk;
using nlohmann::json;

namespace {

using zelvora::testing::TempDir;

}  // namespace

// Answers are kept per pair of kind and title, and the home folder passed to start_folder is the
// fallback. A Folder picker reopens in the chosen folder itself, while Folders and Files reopen in
// the parent of the first item.
TEST(PickerStartFolders, EachPickerOpensWhereItsLastAnswerPoints) {
    TempDir dir;
    const std::string home = dir.path() + "/home";
    const std::string library = dir.path() + "/library";
    // The folders have to exist on disk, because a remembered folder that is gone gives way to
    // home. The "/gone" row relies on that path never being created.
    for (auto folder : {home, library + "/a", library + "/b"}) std::filesystem::create_directories(folder);
    std::ofstream(library + "/a/one.png") << "x";
    const std::string dup = "duplicates", thumbs = "thumbnails";
    struct Case {
        const char* what;
        PickerKind kind;
        std::string title;
        std::vector<std::vector<std::string>> answers;  // remembered in this order
        std::string expected;
    };
    const Case cases[] = {
        {"nothing chosen yet: the home folder", PickerKind::Folder, dup, {}, home},
        {"one folder: the folder chosen", PickerKind::Folder, dup, {{library + "/a"}}, library + "/a"},
        {"the latest answer counts", PickerKind::Folder, dup, {{library + "/a"}, {library + "/b"}}, library + "/b"},
        {"a cancel or an empty answer keeps the last one", PickerKind::Folder, dup, {{library + "/a"}, {}},
         library + "/a"},
        {"a remote place keeps the last one", PickerKind::Folder, dup,
         {{library + "/a"}, {"sftp://host/photos"}}, library + "/a"},
        {"a folder gone since: the home folder", PickerKind::Folder, dup, {{library + "/gone"}}, home},
        {"several folders: the folder holding the first", PickerKind::Folders, dup,
         {{library + "/b", library + "/a"}}, library},
        {"files: the folder holding the first", PickerKind::Files, dup, {{library + "/a/one.png"}}, library + "/a"},
        {"another title is another picker", PickerKind::Folder, thumbs, {}, home},
    };
    // Each row gets its own object, so no answer carries over. Answers are stored under dup but
    // looked up under the row's title, which is why the thumbnails row has a title and no answers
    // of its own.
    for (const auto& c : cases) {
        PickerStartFolders folders;
        for (const auto& answer : c.answers) folders.remember(c.kind, dup, answer);
        EXPECT_EQ(folders.start_folder(c.kind, c.title, home), c.expected) << c.what;
    }
    PickerStartFolders folders;
    // If kinds shared their memory, this would give the library folder, the parent of the
    // remembered one; home shows that they do not.
    folders.remember(PickerKind::Folders, dup, {library + "/a"});
    EXPECT_EQ(folders.start_folder(PickerKind::Folder, dup, home), home) << "another kind is another picker";
}

#ifdef ZELVORA_TEST_BUILD
// A null entry, an index past the end, a missing file and unreadable JSON all come back as JSON
// null, so callers have one value for "no answer".
TEST(ScriptedDialogs, AnswersAreTakenByIndexFromTheFile) {
    TempDir dir;
    std::string file = dir.path() + "/answers.json";
    std::ofstream(file) << R"([["/a", "/b"], null, "/c", true])";
    EXPECT_EQ(ScriptedDialogAnswers::answer_at(file, 0), json::parse(R"(["/a","/b"])"));
    EXPECT_EQ(ScriptedDialogAnswers::answer_at(file, 1), json(nullptr));
    EXPECT_EQ(ScriptedDialogAnswers::answer_at(file, 3), json(true));
    EXPECT_EQ(ScriptedDialogAnswers::answer_at(file, 4), json(nullptr)) << "past the end: cancelled";
    EXPECT_EQ(ScriptedDialogAnswers::answer_at(dir.path() + "/missing.json", 0), json(nullptr));
    // The same path and index gave a list above, so the null here also shows that the file is read
    // again on each call.
    std::ofstream(file) << "not json";
    EXPECT_EQ(ScriptedDialogAnswers::answer_at(file, 0), json(nullptr));
}

// An absent result means the dialog was cancelled, while an empty vector is an answer that holds
// no paths. A single picker keeps only the first path, so an empty list leaves it nothing to
// return and counts as cancelled. A lone string becomes a list of one, and true is not a path at
// all.
TEST(ScriptedDialogs, PickerAnswersBecomePaths) {
    using Paths = std::optional<std::vector<std::string>>;
    struct Case {
        const char* answer;
        bool single;
        Paths expected;
    } cases[] = {
        {"null", false, std::nullopt},
        {"true", false, std::nullopt},
        {R"("/one")", false, Paths({"/one"})},
        {R"(["/a","/b"])", false, Paths({"/a", "/b"})},
        {R"(["/a","/b"])", true, Paths({"/a"})},
        {"[]", false, Paths(std::vector<std::string>{})},
        {"[]", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptedDialogAnswers::as_paths(json::parse(c.answer), c.single), c.expected) << c.answer;
}
#endif

TEST(TrayIcon, WritesTheImageAsPng) {
    TempDir dir;
    TrayIcon icon;
    icon.width = 3;
    icon.height = 2;
    // Six pixels of four bytes make the 24 bytes that a 3x2 image needs. Red rises by 40 per
    // pixel, from 0 to 200, so a pixel out of place would show.
    for (int i = 0; i < 6; ++i) icon.rgba.insert(icon.rgba.end(), {uint8_t(i * 40), 10, 20, 255});
    std::string path = dir.path() + "/icon.png";
    ASSERT_TRUE(write_png(icon, path));
    GError* error = nullptr;
    // The file is read back through gdk-pixbuf, so the test checks the decoded image and does not
    // depend on how the PNG was compressed.
    GdkPixbuf* read = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(read, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(read), 3);
    EXPECT_EQ(gdk_pixbuf_get_height(read), 2);
    const guchar* pixels = gdk_pixbuf_get_pixels(read);
    // Offset 4 * 5 is the red byte of the sixth pixel, whose value is 5 * 40 = 200. The plain
    // offset works because a row of three RGBA pixels is 12 bytes, a multiple of four, and so has
    // no padding.
    EXPECT_EQ(pixels[4 * 5], 200) << "the last pixel keeps its red value";
    // The pixel pointer belongs to the pixbuf and must not be used after this.
    g_object_unref(read);
}

// A 32x32 image needs 32 * 32 * 4 = 4096 bytes, so 4095 is one short. In the other two rows the
// empty buffer does match the computed size of zero, yet an image without width or height is
// refused as well.
TEST(TrayIcon, RefusesAnImageWhoseBytesDoNotFitItsSize) {
    TempDir dir;
    for (auto [w, h, bytes] : {std::tuple{32u, 32u, 4095u}, {0u, 32u, 0u}, {32u, 0u, 0u}}) {
        TrayIcon icon;
        icon.width = w;
        icon.height = h;
        icon.rgba.assign(bytes, 0);
        EXPECT_FALSE(write_png(icon, dir.path() + "/bad.png")) << w << "x" << h;
    }
}
