/*
 * Exercises the pass that renames images whose extension disagrees with their content and then
 * writes their database rows anew. A test fills the library folder, through indexed() when a row
 * should exist beforehand, calls run(), and compares the summary, the names on disk and the image
 * rows. The summary reads repaired, skipped, total; where rows are checked too, total equals the
 * rows left in the table, not the files looked at. The later tests cover window reloads and the
 * command that starts the pass.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime.h"
#include "library/media_probe.h"
#include "library/repair.h"
#include "shared/clock.h"
#include "support/page_route.h"
#include "unit/library/repair_fixture.h"

namespace zelvora::library {
namespace {

using testing::Bytes;
using testing::ImageRow;
using testing::read_bytes;
using testing::RepairTest;
using testing::write_file;
namespace fs = std::filesystem;

const std::string kReload = "window.location.reload()";

// Letter case and alternative spellings count as a match: JPEG content may be .JPG or .jpeg, and
// TIFF content may be .tif. Six files still give a total of 0, because no row existed and none was
// added.
TEST_F(RepairTest, MatchingExtensionsAreLeftAloneWithoutDatabaseWork) {
    write_file(lib + "/a.PNG", testing::png_bytes(4, 3));
    write_file(lib + "/b.JPG", testing::jpeg_bytes(4, 3));
    write_file(lib + "/b.jpeg", testing::jpeg_bytes(4, 3));
    write_file(lib + "/c.tif", testing::tiff_bytes());
    write_file(lib + "/d.Gif", testing::gif_bytes(2, 2));
    write_file(lib + "/e.bmp", testing::bmp_bytes(2, 2));
    EXPECT_EQ(run(), (RepairSummary{0, 0, 0}));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.PNG", "b.JPG", "b.jpeg", "c.tif", "d.Gif", "e.bmp"}));
    EXPECT_EQ(env.count("images"), 0);
}

// Content decides the new extension, and JPEG content gets .jpeg, not .jpg. Only the last
// extension is replaced, so photo.tar.JPG becomes photo.tar.png.
TEST_F(RepairTest, MismatchedFilesGetTheExtensionOfTheirContent) {
    indexed("d.png", testing::jpeg_bytes(40, 30));
    indexed("e.jpg", testing::png_bytes(21, 12));
    indexed("photo.tar.JPG", testing::png_bytes(5, 6));
    indexed("x.jpg", testing::bmp_bytes(7, 8));
    indexed("y.webp", testing::gif_bytes(9, 10));
    auto before = now_unix_nanos();

    EXPECT_EQ(run(), (RepairSummary{5, 0, 5}));

    EXPECT_EQ(names(), (std::vector<std::string>{"d.jpeg", "e.png", "photo.tar.png", "x.bmp", "y.gif"}));
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), 5u);
    struct Expected {
        std::string name;
        int64_t width, height;
    } expected[] = {{"d.jpeg", 40, 30}, {"e.png", 21, 12}, {"photo.tar.png", 5, 6}, {"x.bmp", 7, 8}, {"y.gif", 9, 10}};
    // Rows and expected names are paired by index, so both must be in path order; the size
    // assertion above keeps the index inside the five expected entries.
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string path = lib + "/" + expected[i].name;
        auto stamp = read_file_stamp(path);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(rows[i].path, path);
        EXPECT_EQ(rows[i].media_type, "image");
        EXPECT_EQ(rows[i].width, expected[i].width) << path;
        EXPECT_EQ(rows[i].height, expected[i].height) << path;
        EXPECT_EQ(rows[i].modified, stamp->modified);
        EXPECT_EQ(rows[i].size, stamp->size);
        // One stamp for every record of the run.
        EXPECT_GE(rows[i].updated_at, before);
        EXPECT_EQ(rows[i].updated_at, rows[0].updated_at);
    }
    EXPECT_EQ(env.count("image_thumbnails"), 0);
}

// The PNG content of f.jpg asks for f.png, which is taken, so the file becomes f-1.png. Total is 2
// because the row of f.png counts as well.
TEST_F(RepairTest, ExistingFileOfTheNewNameIsNeverReplaced) {
    Bytes existing = testing::png_bytes(1, 1);
    indexed("f.png", existing);
    write_file(lib + "/f.jpg", testing::png_bytes(3, 2));
    EXPECT_EQ(run(), (RepairSummary{1, 0, 2}));
    EXPECT_EQ(names(), (std::vector<std::string>{"f-1.png", "f.png"}));
    EXPECT_EQ(read_bytes(lib + "/f.png"), existing);
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), 2u);
    // The new row comes first because '-' sorts before '.'.
    EXPECT_EQ(rows[0].path, lib + "/f-1.png");
    EXPECT_EQ(rows[0].width, 3);
    EXPECT_EQ(rows[1], (ImageRow{.path = lib + "/f.png"}));  // untouched
}

// A file without a known signature is not counted as skipped, even when its text happens to begin
// with BM; a recognised format that has no extension in the table is. Neither is renamed.
TEST_F(RepairTest, UnrecognisedContent) {
    struct Case {
        std::string name;
        Bytes bytes;
        uint64_t skipped;
    } cases[] = {
        // No signature: the extension's format is the answer, and it matches.
        {"g.png", {}, 0},
        {"letter.jpg", Bytes{'B', 'M', ' ', 'i', 's', ' ', 'h', 'o', 'w', ' ', 'a', ' ', 'n', 'o', 't', 'e',
                             ' ', 's', 't', 'a', 'r', 't', 's', ',', ' ', 'n', 'o', 't', ' ', 'a'}, 0},
        // A format outside the table.
        {"h.png", testing::ico_bytes(), 1},
        {"i.jpg", Bytes{0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        // Clears the previous case's file, so that names() can be compared with a single name.
        fs::remove_all(lib);
        write_file(lib + "/" + c.name, c.bytes);
        EXPECT_EQ(run(), (RepairSummary{0, c.skipped, 0})) << c.name;
        EXPECT_EQ(names(), std::vector<std::string>{c.name});
    }
}

// The extension selects the candidates: PNG content under .mp4 or .txt is neither renamed nor
// counted as skipped.
TEST_F(RepairTest, VideosAndOtherFilesChangeNothing) {
    write_file(lib + "/clip.mp4", testing::png_bytes(2, 2));
    write_file(lib + "/notes.txt", testing::png_bytes(2, 2));
    EXPECT_EQ(run(), (RepairSummary{0, 0, 0}));
    EXPECT_EQ(names(), (std::vector<std::string>{"clip.mp4", "notes.txt"}));
}

// The signature alone is enough for the rename, but the probe then fails. The file counts as
// skipped although its name changed, and the row of the old path is gone.
TEST_F(RepairTest, RenamedFileThatCannotBeProbedHasNoRecord) {
    // A PNG signature with no header after it.
    indexed("k.jpg", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    EXPECT_EQ(run(), (RepairSummary{0, 1, 0}));
    EXPECT_EQ(names(), std::vector<std::string>{"k.png"});
    EXPECT_EQ(env.count("images"), 0);
}

// Even a run over no folders asks for the reload. It is queued from the worker and reaches the
// windows only once run_pending() is called here.
TEST_F(RepairTest, OpenGridAndCarouselReloadFromTheMainThread) {
    auto grid = env.app.add_window("zelvora");
    auto carousel = env.app.add_window("carousel");
    auto settings = env.app.add_window("settings");
    auto desktop = env.app.add_window("desktop_background");
    carousel->fail("eval", "gone");  // ignored
    std::thread worker([&] { EXPECT_EQ(run({}), (RepairSummary{0, 0, 0})); });
    worker.join();
    EXPECT_TRUE(grid->scripts().empty());
    env.app.run_pending();
    EXPECT_EQ(grid->scripts(), std::vector<std::string>{kReload});
    // The eval on this window fails, so the attempt is checked through calls().
    EXPECT_EQ(carousel->calls(), std::vector<std::string>{"eval(" + kReload + ")"});
    EXPECT_TRUE(settings->calls().empty());
    EXPECT_TRUE(desktop->calls().empty());
    EXPECT_TRUE(grid->off_main_thread_calls().empty());
}

TEST_F(RepairTest, NoWindowsOpenStillSucceeds) {
    write_file(lib + "/e.jpg", testing::png_bytes(2, 2));
    EXPECT_EQ(run(), (RepairSummary{1, 0, 1}));
    EXPECT_EQ(env.app.pending(), 0u);
}

TEST_F(RepairTest, CommandAnswersTheSummary) {
    write_file(lib + "/e.jpg", testing::png_bytes(2, 2));
    app::Runtime runtime(2);
    // Declared after the runtime, so the override ends before the runtime is destroyed.
    app::RuntimeOverride use(runtime);
    auto call = shell::make_call("repair_image_extensions", {{"paths", {lib}}});
    ASSERT_TRUE(test::deliver_to_commands(env.app, call.invoke));
    call.invoke.responder.reset();
    // The answer may come from another thread; the assertion stops the test before it reads a text
    // that never arrived.
    ASSERT_TRUE(call.outcome->wait(std::chrono::seconds(30)));
    EXPECT_EQ(call.outcome->text, R"({"repaired":1,"skipped":0,"total":1})");
}

}  // namespace
}  // namespace zelvora::library
