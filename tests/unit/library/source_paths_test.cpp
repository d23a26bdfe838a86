/*
 * These tests pin down how a user's list of source folders is cleaned, stored and then used to
 * prune the index. A raw list is first normalized to existing outermost folders, the save compares
 * that result with the stored rows and writes when they differ, and the cleanup later drops images
 * outside the stored folders. The cleanup takes no list of its own, so its tests save folders
 * first. Each test builds its own temporary directory or library environment, and SQL triggers or
 * a failing data directory stand in for database trouble.
 */
#include <filesystem>

#include "app/runtime.h"
#include "app/setup.h"
#include "library/source_paths.h"
#include "library_env.h"

namespace zelvora::library {
namespace {

using testing::LibraryEnv;
namespace fs = std::filesystem;

TEST(NormalizeSourcePaths, KeepsExistingOutermostFoldersInPathOrder) {
    testing::TempDir dir;
    fs::create_directories(dir / "Photos/2024");
    fs::create_directories(dir / "Photos2");
    fs::create_directories(dir / "B");
    fs::create_directories(dir / "a");
    testing::write_text(dir / "file.jpg", "x");
    ASSERT_EQ(::symlink((dir / "Photos").c_str(), (dir / "link").c_str()), 0);

    // In the first case all the usable spellings, with blanks around them, doubled slashes or a
    // symlink, lead to one folder; the nested, missing and plain-file entries drop out. Photos2
    // must survive beside Photos: it shares the leading text but is a sibling, so nesting has to
    // be judged by whole path components. B comes before a because the order goes by byte value,
    // 66 before 97.
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {{"  " + (dir / "Photos") + "\t", dir / "Photos/2024", dir / "missing", dir / "file.jpg",
          dir.path() + "//Photos/./", dir / "link"},
         {dir / "Photos"}},
        {{dir / "Photos2", dir / "Photos"}, {dir / "Photos", dir / "Photos2"}},
        {{dir / "a", dir / "B"}, {dir / "B", dir / "a"}},
        {{"", "   ", "relative/nowhere"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_source_paths(c.in), c.out);
}

TEST(SaveSourcePaths, WritesOnlyWhenTheListChanges) {
    LibraryEnv env;
    fs::create_directories(env.dir / "lib/a");
    fs::create_directories(env.dir / "lib/c");
    // Given out of order and with a repeated by a trailing slash, so the three entries must come
    // back as two, a before c.
    std::vector<std::string> folders = {env.dir / "lib/c", env.dir / "lib/a", env.dir / "lib/a/"};

    auto first = save_source_paths(env.app, folders);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->changed);
    EXPECT_EQ(first->paths, (std::vector<std::string>{env.dir / "lib/a", env.dir / "lib/c"}));
    EXPECT_EQ(env.column("SELECT path FROM source_paths ORDER BY id"), first->paths);
    // The saved folders are allowed on the asset protocol.
    auto allowed = env.app.fake_asset_scope().allowed_paths();
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), env.dir / "lib/a"), allowed.end());

    // Ids and creation times are compared as well as paths, since rows deleted and inserted again
    // would show the same paths.
    auto ids = env.column("SELECT id || ':' || created_at FROM source_paths ORDER BY id");
    auto again = save_source_paths(env.app, folders);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->changed);
    EXPECT_EQ(again->paths, first->paths);
    EXPECT_EQ(env.column("SELECT id || ':' || created_at FROM source_paths ORDER BY id"), ids);

    auto cleared = save_source_paths(env.app, {});
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->changed);
    EXPECT_TRUE(cleared->paths.empty());
    EXPECT_EQ(env.count("source_paths"), 0);
}

TEST(SaveSourcePaths, OrdersThatDisagreeAlwaysCountAsAChange) {
    LibraryEnv env;
    fs::create_directories(env.dir / "lib/a");
    fs::create_directories(env.dir / "lib/B");
    // The table reads back a, B (without regard to case); the path order is B, a.
    std::vector<std::string> folders = {env.dir / "lib/a", env.dir / "lib/B"};
    ASSERT_TRUE(save_source_paths(env.app, folders)->changed);
    // The lists are compared position by position, so the same two folders count as changed on
    // every save. A true flag therefore does not prove that the set of folders differs.
    auto second = save_source_paths(env.app, folders);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->changed);
    EXPECT_EQ(second->paths, (std::vector<std::string>{env.dir / "lib/B", env.dir / "lib/a"}));
}

TEST(SaveSourcePaths, FailedInsertKeepsTheStoredList) {
    LibraryEnv env;
    for (auto name : {"a", "b", "c"}) fs::create_directories(env.dir / ("lib/" + std::string(name)));
    ASSERT_TRUE(save_source_paths(env.app, {env.dir / "lib/a"}));
    // The refused folder is the middle one of three, so the failure comes partway through the
    // list. Neither b nor c may appear afterwards, and a must still be there.
    env.exec("CREATE TRIGGER refuse_b BEFORE INSERT ON source_paths WHEN NEW.path LIKE '%/b' "
             "BEGIN SELECT RAISE(ABORT, 'no room for b'); END");
    auto saved = save_source_paths(env.app, {env.dir / "lib/a", env.dir / "lib/b", env.dir / "lib/c"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to save source path: no room for b");
    EXPECT_EQ(env.column("SELECT path FROM source_paths"), (std::vector<std::string>{env.dir / "lib/a"}));
    // No transaction was left open on the way out: another writer gets in at once.
    env.exec("DROP TRIGGER refuse_b");
    EXPECT_TRUE(save_source_paths(env.app, {env.dir / "lib/c"}));
}

// Even an empty list needs the database, so the save fails here instead of reporting that nothing
// changed.
TEST(SaveSourcePaths, DatabaseFailurePassesItsText) {
    LibraryEnv env;
    env.app.fail_app_data_dir("no home");
    auto saved = save_source_paths(env.app, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to resolve app data directory: no home");
}

TEST(CleanUnconfiguredResources, KeepsRowsInsideStoredFolders) {
    LibraryEnv env;
    std::string photos = env.dir / "Photos";
    fs::create_directories(photos);
    ASSERT_TRUE(save_source_paths(env.app, {photos}));
    // None of these files exist on disk: rows are kept or dropped by path alone. Photos2/c.jpg
    // guards against matching on the bare text prefix of Photos.
    for (const auto& p : {photos + "/a.jpg", photos + "/sub/b.mp4", env.dir / "Photos2/c.jpg", env.dir / "d.jpg"})
        env.insert({p});
    env.insert_thumbnail(env.dir / "d.jpg", env.dir / "thumbs/d.jpg", 1000, 1);
    env.insert_thumbnail(photos + "/a.jpg", env.dir / "thumbs/a.jpg", 1000, 1);

    ASSERT_TRUE(clean_unconfigured_resources(env.app));
    EXPECT_EQ(env.column("SELECT path FROM images ORDER BY path"),
              (std::vector<std::string>{photos + "/a.jpg", photos + "/sub/b.mp4"}));
    EXPECT_EQ(env.column("SELECT image_path FROM image_thumbnails"), (std::vector<std::string>{photos + "/a.jpg"}));

    // With no folder stored, nothing lies inside one.
    ASSERT_TRUE(save_source_paths(env.app, {}));
    // An empty folder list means that every row goes, not that there is nothing to check.
    ASSERT_TRUE(clean_unconfigured_resources(env.app));
    EXPECT_EQ(env.count("images"), 0);
    EXPECT_EQ(env.count("image_thumbnails"), 0);
}

TEST(CleanUnconfiguredResources, StartupTaskReportsItsFailureOnStandardError) {
    LibraryEnv env;
    env.app.fail_app_data_dir("no home");
    ::testing::internal::CaptureStderr();
    {
        // The environment lives outside this block because the job uses its app until the runtime
        // is gone. The override is declared after the runtime, so it is undone first.
        app::Runtime runtime(1);
        app::RuntimeOverride use(runtime);
        app::spawn_unconfigured_resource_cleanup(env.app);
    }  // the runtime finishes its jobs before it goes
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to clean unconfigured resources: Failed to resolve app data directory: no home\n");
}

}  // namespace
}  // namespace zelvora::library
