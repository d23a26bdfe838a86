/*
 * Tests the library listings against a real SQLite database in a temporary folder: paging and
 * order, limits, strict column types, and the choice between a file and its thumbnail for display.
 * Random draws and the thumbnail settings and progress commands are covered as well. Cases seed
 * rows through LibraryEnv, call the functions with its app, and compare items, cursors or error
 * text. Paging works by handing a page's nextCursor to the next call, and all_pages follows that
 * chain until no cursor comes back.
 */
#include <filesystem>
#include <set>

#include <sqlite3.h>

#include "library/listings.h"
#include "library/thumbnail_progress.h"
#include "library_env.h"
#include "storage/settings.h"

namespace zelvora::library {
namespace {

using testing::ImageRow;
using testing::LibraryEnv;
namespace fs = std::filesystem;

// Keeps the order of the items, so comparing the result also checks the sorting.
std::vector<std::string> paths_of(const std::vector<MediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
}

// Pages through the whole library, collecting every page's paths.
std::vector<std::vector<std::string>> all_pages(LibraryEnv& env, int64_t limit,
                                                std::vector<std::optional<ImageCursor>>* cursors = nullptr) {
    std::vector<std::vector<std::string>> pages;
    std::optional<ImageCursor> cursor;
    // The bound stops a cursor that never runs out from hanging the test; a normal run leaves at
    // the missing cursor below.
    for (int guard = 0; guard < 10000; ++guard) {
        auto page = list_images(env.app, cursor, limit);
        if (!page) {
            // ASSERT macros need a function returning void, so the failure is recorded here and
            // the pages read so far are returned.
            ADD_FAILURE() << page.error();
            break;
        }
        pages.push_back(paths_of(page->items));
        // Stored before the end check, so the list has one entry for each page and finishes with
        // nullopt.
        if (cursors) cursors->push_back(page->nextCursor);
        if (!page->nextCursor) break;
        cursor = page->nextCursor;
    }
    return pages;
}

TEST(ListImages, KeysetPagesWithinOneModifiedTime) {
    LibraryEnv env;
    // With one modified time for all rows, only the path decides the order. Letter case is
    // ignored: a, B, c, D, e, where byte order would put B and D first.
    for (auto name : {"B", "a", "c", "D", "e"}) env.insert({std::string("/lib/") + name + ".jpg", "image", 1, 1, 500});
    std::vector<std::optional<ImageCursor>> cursors;
    auto pages = all_pages(env, 2, &cursors);
    EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{
                         {"/lib/a.jpg", "/lib/B.jpg"}, {"/lib/c.jpg", "/lib/D.jpg"}, {"/lib/e.jpg"}}));
    // A cursor names the last row of its page, here B.jpg and then D.jpg, and the short final page
    // has none.
    EXPECT_EQ(cursors, (std::vector<std::optional<ImageCursor>>{
                           ImageCursor{500, "/lib/B.jpg"}, ImageCursor{500, "/lib/D.jpg"}, std::nullopt}));
}

// Paths that are equal without regard to case need the exact path as a tie-break. Otherwise a page
// ending between B.JPG and b.jpg could lose or repeat a row.
TEST(ListImages, PathsDifferingOnlyInCaseAreAllReached) {
    LibraryEnv env;
    for (auto p : {"/lib/a.jpg", "/lib/A.jpg", "/lib/b.jpg", "/lib/B.JPG", "/lib/B.jpg"}) env.insert({p, "image", 1, 1, 7});
    // A limit of 1 puts a page boundary between every two neighbours; 2 and 3 move the boundaries
    // elsewhere.
    for (int64_t limit : {1, 2, 3}) {
        std::set<std::string> seen;
        size_t count = 0;
        for (const auto& page : all_pages(env, limit)) {
            for (const auto& p : page) seen.insert(p), ++count;
        }
        // The set shows that no path is missing, and the plain count below shows that none came
        // twice.
        EXPECT_EQ(seen.size(), 5u) << "limit " << limit;
        EXPECT_EQ(count, 5u) << "limit " << limit;
    }
}

// Limits are clamped to 1 through 120: 0 and -5 give one item, 121 and 1000 give 120. With 130
// rows even the largest page leaves some over, so a cursor is expected each time.
TEST(ListImages, NewestFirstAndLimits) {
    LibraryEnv env;
    // Starting the names at 1000 keeps them the same length. Row i has modified time i, so the
    // newest is 1129.jpg.
    for (int i = 0; i < 130; ++i) env.insert({"/lib/" + std::to_string(1000 + i) + ".jpg", "image", 1, 1, i});
    struct Case {
        int64_t limit;
        size_t size;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {120, 120}, {121, 120}, {1000, 120}};
    for (const auto& c : cases) {
        auto page = list_images(env.app, std::nullopt, c.limit);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->items.size(), c.size) << c.limit;
        EXPECT_EQ(page->items[0].path, "/lib/1129.jpg");
        ASSERT_TRUE(page->nextCursor);
        EXPECT_EQ(page->nextCursor->path, page->items.back().path);
    }
    // A cursor in the future starts with the newest.
    auto future = list_images(env.app, ImageCursor{1 << 30, "/zzz"}, 1);
    // 1 << 30 is 1073741824, far above the newest modified time of 129, so no row is passed over.
    EXPECT_EQ(paths_of(future->items), std::vector<std::string>{"/lib/1129.jpg"});
    // Exactly n rows left: all of them and no cursor; n + 1: n and the cursor on the n-th.
    auto last_two = list_images(env.app, ImageCursor{2, "/lib/1002.jpg"}, 2);
    // The cursor's own row is excluded. After 1002.jpg just two rows remain, which fills the limit
    // exactly and leaves nothing to point to.
    EXPECT_EQ(paths_of(last_two->items), (std::vector<std::string>{"/lib/1001.jpg", "/lib/1000.jpg"}));
    EXPECT_FALSE(last_two->nextCursor);
    auto three_left = list_images(env.app, ImageCursor{3, "/lib/1003.jpg"}, 2);
    // Three rows follow 1003.jpg. The page takes 1002 and 1001, and the cursor stands on 1001
    // because 1000 is still to come.
    EXPECT_EQ(three_left->nextCursor, (ImageCursor{1, "/lib/1001.jpg"}));
    // An empty table: an empty page with no cursor.
    env.exec("DELETE FROM images");
    auto empty = list_images(env.app, std::nullopt, 50);
    EXPECT_TRUE(empty->items.empty());
    EXPECT_FALSE(empty->nextCursor);
}

// One bad value in b.jpg fails the whole page, even though a.jpg is valid; the row is neither
// skipped nor rounded into shape.
TEST(ListImages, StrictRowsFailTheWholeListing) {
    struct Case {
        std::string update;
        std::string error_start;
    } cases[] = {
        {"width = -1", "Failed to collect images: Integer -1 out of range"},
        {"height = 4294967296", "Failed to collect images: Integer 4294967296 out of range"},
        {"width = 2.5", "Failed to collect images: Invalid column type Real at index: 2, name: width"},
        {"modified = 'soon'", "Failed to collect images: Invalid column type Text at index: 4, name: modified"},
    };
    for (const auto& c : cases) {
        // A new library for each case keeps the damaged row of the one before out of the listing.
        LibraryEnv env;
        env.insert({"/lib/a.jpg"});
        env.insert({"/lib/b.jpg"});
        env.exec("UPDATE images SET " + c.update + " WHERE path = '/lib/b.jpg'");
        auto page = list_images(env.app, std::nullopt, 50);
        ASSERT_FALSE(page) << c.update;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that ignores whatever follows in the message.
        EXPECT_EQ(page.error().rfind(c.error_start, 0), 0u) << page.error();
    }
    LibraryEnv edge;
    // 4294967295 is the largest 32-bit unsigned value and must pass, while 4294967296 above is one
    // too many. A height of 0 is accepted too.
    edge.insert({"/lib/max.jpg", "image", 4294967295, 0});
    auto page = list_images(edge.app, std::nullopt, 50);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->items[0].width, 4294967295u);
}

// A thumbnail is shown only if its recorded time equals the row's, it is an existing regular file
// inside the thumbnail folder, and the item is an image. Each case after the first breaks one of
// these conditions and must fall back to the file's own path.
TEST(ListImages, ThumbnailDisplayPaths) {
    LibraryEnv env;
    std::string thumbs = env.dir / "appdata/thumbnails";
    fs::create_directories(thumbs);
    fs::create_directories(env.dir / "elsewhere");
    struct Case {
        std::string name;
        std::string media_type;
        std::string thumb;       // the recorded thumbnail file
        int64_t record_modified; // the record's source_modified
        bool make_file;
        bool shown;              // the thumbnail becomes the display path
    } cases[] = {
        {"match.jpg", "image", thumbs + "/match.jpg", 1000, true, true},
        {"stale-time.jpg", "image", thumbs + "/stale-time.jpg", 999, true, false},
        {"deleted.jpg", "image", thumbs + "/deleted.jpg", 1000, false, false},
        {"outside.jpg", "image", env.dir / "elsewhere/outside.jpg", 1000, true, false},
        {"folder.jpg", "image", thumbs + "/a-folder", 1000, false, false},
        {"clip.mp4", "video", thumbs + "/clip.jpg", 1000, true, false},
    };
    // Something does exist at this recorded path, but it is a directory, so a bare existence check
    // would not be enough.
    fs::create_directories(thumbs + "/a-folder");
    for (const auto& c : cases) {
        std::string path = "/lib/" + c.name;
        // The size of 1 matches the recorded source size in each case, so size never causes a
        // fallback here.
        env.insert({path, c.media_type, 1, 1, 1000, 1});
        env.insert_thumbnail(path, c.thumb, c.record_modified, 1);
        if (c.make_file) testing::write_text(c.thumb, "thumb");
    }
    auto page = list_images(env.app, std::nullopt, 50);
    ASSERT_TRUE(page) << page.error();
    for (const auto& c : cases) {
        // Looked up by path, because the listing sorts the items and does not keep the order of
        // the cases.
        auto it = std::find_if(page->items.begin(), page->items.end(),
                               [&](const MediaItem& i) { return i.path == "/lib/" + c.name; });
        ASSERT_NE(it, page->items.end()) << c.name;
        EXPECT_EQ(it->displayPath, c.shown ? c.thumb : it->path) << c.name;
        EXPECT_EQ(it->mediaType, c.media_type);
    }
}

// Every connection opened while it lives refuses the first `refusals` reads of the thumbnail
// records that a statement being prepared asks for, so that the prepare fails.
class RefusedThumbnailReads {
public:
    explicit RefusedThumbnailReads(int refusals) {
        left_ = refusals;
        // The registration holds for the whole process and reaches each connection opened from now
        // on, not those already open.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    // SQLite finds the entry by its function pointer, so this must be the one that was registered.
    // Without the cancellation, connections of later tests would keep getting the hook.
    ~RefusedThumbnailReads() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    static int left() { return left_; }

private:
    static int install(sqlite3* db, const char**, const void*) {
        sqlite3_set_authorizer(
            db,
            [](void*, int action, const char* table, const char*, const char*, const char*) {
                // SQLite asks this while compiling a statement, once for each column read. Other
                // actions, other tables and an exhausted counter are let through.
                if (action != SQLITE_READ || !table || std::string_view(table) != "image_thumbnails" || left_ == 0)
                    return SQLITE_OK;
                --left_;
                // Denial makes the prepare fail with an error, whereas SQLITE_IGNORE would let it
                // succeed and read the column as NULL.
                return SQLITE_DENY;
            },
            nullptr);
        return SQLITE_OK;
    }
    // Static because the callback captures nothing and gets no user data, so it has no object to
    // reach. The constructor sets it anew.
    static inline int left_ = 0;
};

// A thumbnail lookup that cannot even be prepared leaves its item the file's own path, and the
// listing goes on: the items after it still get their thumbnails.
TEST(ListImages, FailedThumbnailLookupCostsOnlyItsItem) {
    LibraryEnv env;
    const std::string thumbs = env.dir / "appdata/thumbnails";
    for (std::string name : {"a.jpg", "b.jpg", "c.jpg"}) {
        env.insert({"/lib/" + name, "image", 1, 1, 1000, 1});
        env.insert_thumbnail("/lib/" + name, thumbs + "/" + name, 1000, 1);
        testing::write_text(thumbs + "/" + name, "thumb");
    }
    // Made after the seeding, so the hook lands on connections opened by the listing.
    RefusedThumbnailReads refused(1);
    auto page = list_images(env.app, std::nullopt, 50);
    ASSERT_TRUE(page) << page.error();
    // Zero proves that the single refusal was used, so the fallback below comes from the denied
    // lookup.
    EXPECT_EQ(RefusedThumbnailReads::left(), 0) << "the lookup was refused";
    std::vector<std::string> shown;
    for (const auto& item : page->items) shown.push_back(item.displayPath);
    // a.jpg sorts first and so meets the refusal; b.jpg and c.jpg are looked up afterwards and
    // show their thumbnails.
    EXPECT_EQ(shown, (std::vector<std::string>{"/lib/a.jpg", thumbs + "/b.jpg", thumbs + "/c.jpg"}));
}

TEST(ListImages, PrologueMakesAndAllowsTheThumbnailFolder) {
    LibraryEnv env;
    // The table is empty, so this call matters for its side effects: the folder is created and
    // entered in the asset scope.
    ASSERT_TRUE(list_images(env.app, std::nullopt, 10));
    std::string thumbs = env.dir / "appdata/thumbnails";
    EXPECT_TRUE(fs::is_directory(thumbs));
    auto allowed = env.app.fake_asset_scope().allowed_paths();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), thumbs), allowed.end());

    // A thumbnail folder that cannot be made.
    testing::write_text(env.dir / "blocker", "a file");
    // A directory cannot be created beneath a regular file, so pointing the setting below blocker
    // makes the creation fail.
    env.exec("INSERT OR REPLACE INTO app_config (key, value) VALUES ('thumbnail_dir', '" +
             (env.dir / "blocker/thumbs") + "')");
    auto blocked = list_images(env.app, std::nullopt, 10);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("Failed to create thumbnail directory: ", 0), 0u) << blocked.error();
    auto random = list_random_images(env.app, 10);
    ASSERT_FALSE(random);
    // Both listings prepare the folder before they read, and so report the same error.
    EXPECT_EQ(random.error(), blocked.error());
}

TEST(ListRandomImages, ImagesOnlyWithinTheLimits) {
    LibraryEnv env;
    for (int i = 0; i < 100; ++i) env.insert({"/lib/i" + std::to_string(i) + ".jpg"});
    for (int i = 0; i < 20; ++i) env.insert({"/lib/v" + std::to_string(i) + ".mp4", "video"});
    auto drawn = list_random_images(env.app, 360);
    ASSERT_TRUE(drawn) << drawn.error();
    std::set<std::string> unique;
    for (const auto& item : *drawn) {
        EXPECT_EQ(item.mediaType, "image");
        unique.insert(item.path);
    }
    // 360 items were asked for and 120 rows exist, but the 20 videos are left out. As many unique
    // paths as items means that nothing was drawn twice.
    EXPECT_EQ(drawn->size(), 100u);
    EXPECT_EQ(unique.size(), 100u);
    // Zero and negative limits are raised to one item, as in the paged listing.
    EXPECT_EQ(list_random_images(env.app, 0)->size(), 1u);
    EXPECT_EQ(list_random_images(env.app, -3)->size(), 1u);

    for (int i = 100; i < 700; ++i) env.insert({"/lib/i" + std::to_string(i) + ".jpg"});
    // There are now 700 images, so the 600 returned is the upper limit and not a lack of rows.
    EXPECT_EQ(list_random_images(env.app, 5000)->size(), 600u);

    LibraryEnv videos;
    videos.insert({"/lib/only.mp4", "video"});
    // Having no images to draw from is a success with an empty list, not an error.
    EXPECT_TRUE(list_random_images(videos.app, 360)->empty());
}

// The command only reads a state object registered with the app. Before one is registered it
// reports an error, and afterwards it returns the object's initial values.
TEST(ThumbnailCommands, ProgressIsTheStartUpValue) {
    LibraryEnv env;
    auto missing = get_thumbnail_progress(env.app);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to read thumbnail progress");
    env.app.state().manage(std::make_shared<library::ThumbnailProgressState>());
    auto progress = get_thumbnail_progress(env.app);
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->running);
    EXPECT_EQ(progress->stage, "idle");
    EXPECT_EQ(progress->processed + progress->total + progress->generated + progress->skipped, 0u);
}

TEST(ThumbnailCommands, SaveSettings) {
    LibraryEnv env;
    // The marker tells a key that was never saved from one saved with an empty value.
    auto read = [&](const std::string& key) {
        auto v = env.column("SELECT value FROM app_config WHERE key = '" + key + "'");
        return v.empty() ? std::string("<none>") : v[0];
    };
    // A folder made only of blanks means the default one, which is created and stored by its full
    // path.
    ASSERT_TRUE(save_thumbnail_settings(env.app, true, "  \t "));
    std::string defaults = env.dir / "appdata/thumbnails";
    EXPECT_TRUE(fs::is_directory(defaults));
    EXPECT_EQ(read("thumbnail_enabled"), "true");
    EXPECT_EQ(read("thumbnail_dir"), defaults);

    std::string chosen = env.dir / "my thumbs/deep";
    // Outer blanks and the trailing slash are removed before saving, while the space inside "my
    // thumbs" stays. Missing parent folders are created as well.
    ASSERT_TRUE(save_thumbnail_settings(env.app, true, " " + chosen + "/ "));
    EXPECT_TRUE(fs::is_directory(chosen));
    EXPECT_EQ(read("thumbnail_dir"), chosen);

    // When thumbnails are switched off only the flag is saved: the folder passed in is neither
    // created nor stored, and the earlier choice survives.
    ASSERT_TRUE(save_thumbnail_settings(env.app, false, env.dir / "ignored"));
    EXPECT_EQ(read("thumbnail_enabled"), "false");
    EXPECT_EQ(read("thumbnail_dir"), chosen);
    EXPECT_FALSE(fs::exists(env.dir / "ignored"));

    testing::write_text(env.dir / "file", "x");
    auto blocked = save_thumbnail_settings(env.app, true, env.dir / "file/sub");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("Failed to create thumbnail directory: ", 0), 0u);
}

}  // namespace
}  // namespace zelvora::library

namespace zelvora::library {
namespace {

TEST(ListImages, SortIndexEndsWithTheExactPath) {
    LibraryEnv env;
    {
        // The block ends this connection's life before the next opening, which is the one expected
        // to replace the index.
        auto db = env.open();
        // Puts back an index without the final exact path, the column that settles ties between
        // paths differing only in case.
        ASSERT_EQ(sqlite3_exec(db.handle(),
                               "DROP INDEX images_sort_idx; CREATE INDEX images_sort_idx ON "
                               "images(modified DESC, path COLLATE NOCASE ASC)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    // Every opening brings an older index up to the listing's order.
    auto sql = env.column("SELECT sql FROM sqlite_master WHERE name = 'images_sort_idx'");
    // Fatal on purpose, since the next line reads the first element.
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_EQ(sql[0], "CREATE INDEX images_sort_idx ON images(modified DESC, path COLLATE NOCASE ASC, path ASC)");
    auto plan = env.column(
        "EXPLAIN QUERY PLAN SELECT path FROM images WHERE modified <= 1 ORDER BY modified DESC, "
        "path COLLATE NOCASE ASC, path ASC LIMIT 3");
    for (const auto& step : plan) EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
}

}  // namespace
}  // namespace zelvora::library
