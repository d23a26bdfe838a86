/*
 * Tests which folders the app lets its asset scope serve. Folder rows from source_paths, the
 * thumbnail and generated-content settings and the application-data folder are gathered, reduced
 * to the outermost ones and allowed in byte order. The first tests take these steps singly:
 * reading, ordering, dropping nested paths and allowing one folder. The refresh tests then run the
 * whole path against a real database and a scope that records what it was asked.
 */
#include <gtest/gtest.h>

#include "storage/config_store.h"
#include "storage/db.h"
#include "storage/path_order.h"
#include "storage/served_folders.h"
#include "storage/settings.h"
#include "storage/source_paths_table.h"
#include "support.h"

using namespace zelvora::storage;
using storage_test::RecordingScope;
using storage_test::TempDir;
using storage_test::TestApp;
using storage_test::write_file;
namespace fs = std::filesystem;

namespace {

// Members are initialised in declaration order, and each needs the one before: dir names the
// temporary folder, app takes its data folder from dir, and db is opened through app. The path is
// made canonical first, because allowed folders are reported with links resolved and the expected
// texts are built from dir.
struct ScopeFixture {
    TempDir tmp;
    std::string dir = fs::canonical(tmp.path()).string();
    TestApp app{dir + "/data"};
    Database db = [this] {
        auto opened = open_database(app);
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }();

    // An ASSERT that fails in here leaves only this helper; the calling test records the failure
    // but goes on.
    void add_source(const std::string& path) {
        auto stmt = db.prepare("INSERT INTO source_paths (path, created_at) VALUES (?1, 0)");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind(1, path));
        ASSERT_TRUE(stmt->run());
    }
};

}  // namespace

TEST(SourcePaths, ReadInCaseInsensitiveOrder) {
    ScopeFixture f;
    // "/A" and "/a" are equal when case is ignored; both come before "/b", although "/b" was
    // inserted first.
    for (const char* p : {"/b", "/A", "/c", "/a"}) f.add_source(p);
    EXPECT_EQ(read_source_paths(f.db).value(), (std::vector<std::string>{"/A", "/a", "/b", "/c"}));

    // The allowing order is by bytes: "/B" before "/a".
    std::vector<std::string> paths = {"/a", "/B"};
    // 'B' is byte 0x42 and 'a' is 0x61, so "/B" moves to the front; an order that ignores case
    // would have left the list as it was.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const auto& a, const auto& b) { return compare_paths(a, b) < 0; });
    EXPECT_EQ(paths, (std::vector<std::string>{"/B", "/a"}));

    ASSERT_TRUE(f.db.execute("DROP TABLE source_paths"));
    EXPECT_EQ(read_source_paths(f.db).error(), "Failed to read source paths: no such table: source_paths");
}

TEST(DropNested, KeepsOutermost) {
    // "/p2" begins with the text "/p" but is no child of it, so a plain prefix test would wrongly
    // drop it. Only a path that goes on with a separator after "/p" is nested, at whatever depth.
    EXPECT_EQ(drop_nested_paths({"/p", "/p/2024", "/p/2024/x", "/p2", "/q"}),
              (std::vector<std::string>{"/p", "/p2", "/q"}));
    EXPECT_EQ(drop_nested_paths({R"(D:\Photos)", R"(D:\Photos\2024)", R"(D:\Photos2)"}, PathSyntax::Windows),
              (std::vector<std::string>{R"(D:\Photos)", R"(D:\Photos2)"}));
}

TEST(AllowAssetDir, Cases) {
    TempDir tmp;
    std::string dir = fs::canonical(tmp.path()).string();
    fs::create_directory(dir + "/real");
    fs::create_directory_symlink(dir + "/real", dir + "/link");
    write_file(dir + "/file.jpg", "x");

    // An empty allowed list means that the folder is passed over without an error. Links and
    // trailing slashes are resolved to the real folder, a missing absolute path is kept as
    // written, and a missing relative path or a plain file is skipped.
    struct Case {
        std::string folder;
        std::vector<std::string> allowed;
    } cases[] = {
        {dir + "/link", {dir + "/real"}},
        {dir + "/real/", {dir + "/real"}},
        {dir + "/missing", {dir + "/missing"}},
        {"missing/relative", {}},
        {dir + "/file.jpg", {}},
    };
    for (const auto& c : cases) {
        RecordingScope scope;
        // Success is expected for skipped folders too, so only the recorded list tells them apart.
        // RecordingScope fails a request that is not recursive, so the rows with an allowed folder
        // also show that subfolders are included.
        ASSERT_TRUE(allow_asset_dir(scope, c.folder)) << c.folder;
        EXPECT_EQ(scope.allowed, c.allowed) << c.folder;
    }
    RecordingScope scope;
    // The refusal is set on the link's target, and the error names that target, which shows that
    // the scope is asked with the resolved path.
    scope.refuse.insert(dir + "/real");
    EXPECT_EQ(allow_asset_dir(scope, dir + "/link").error(),
              "Failed to allow asset directory " + dir + "/real: refused");
}

TEST(AllowAssetDir, ExistingFolderThatCannotBeMadeCanonical) {
    TempDir tmp;
    std::string gone = tmp / "gone";
    fs::create_directory(gone);
    // "." still exists for a process whose working folder was removed, but has no absolute path.
    std::string result = storage_test::run_in_child(
        [&]() -> std::string {
            // The child enters the folder before removing it, so its working folder is gone while
            // it runs; the test process keeps its own working folder.
            if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) return "setup failed";
            RecordingScope scope;
            auto allowed = allow_asset_dir(scope, ".");
            if (allowed) return "allowed";
            // Separates a failure to resolve the path from a refusal by the scope, which must not
            // have been asked at all.
            if (!scope.calls.empty()) return "scope was asked";
            return allowed.error();
        },
        false);
    EXPECT_EQ(result, "Failed to canonicalize asset directory .: No such file or directory");
}

TEST(RefreshAssetScope, AllowsExactlyTheOutermostAbsoluteFoldersInPathOrder) {
    ScopeFixture f;
    const std::string& d = f.dir;
    for (const char* sub : {"/lib", "/lib/nested", "/Zlib", "/gen", "/data"}) fs::create_directories(d + sub);
    write_file(d + "/file.jpg", "x");
    // Of these seven rows, "/lib/" repeats "/lib", "/lib/nested" lies inside it, and the relative
    // path and the file are skipped. That leaves "/lib", "/missing" and "/Zlib".
    for (const std::string& p : {d + "/lib", d + "/lib/nested", d + "/lib/", d + "/missing",
                                 std::string("relative/lib"), d + "/file.jpg", d + "/Zlib"})
        f.add_source(p);
    ASSERT_TRUE(write_config(f.db, kGeneratedContentDirKey, d + "/gen"));
    ASSERT_TRUE(write_config(f.db, kThumbnailDirKey, d + "//lib/"));  // the same folder as a library one

    ASSERT_TRUE(refresh_asset_scope(f.app, f.db));
    // Byte order puts 'Z' (0x5A) before 'd' (0x64). "/data" is the fixture's application-data
    // folder, which is allowed without being listed anywhere.
    EXPECT_EQ(f.app.scope.allowed,
              (std::vector<std::string>{d + "/Zlib", d + "/data", d + "/gen", d + "/lib", d + "/missing"}));
}

TEST(RefreshAssetScope, DefaultFoldersWithoutLibraryFolders) {
    ScopeFixture f;
    ASSERT_TRUE(refresh_asset_scope(f.app, f.db));
    // The default thumbnail and generated-content folders lie inside the application-data folder.
    EXPECT_EQ(f.app.scope.allowed, std::vector<std::string>{f.dir + "/data"});
    // The test wrote neither setting, so these values come from the refresh itself, which stores
    // the defaults as it reads them.
    EXPECT_EQ(read_stored_config(f.db, kThumbnailDirKey).value(), f.dir + "/data/thumbnails");
    EXPECT_EQ(read_stored_config(f.db, kGeneratedContentDirKey).value(), f.dir + "/data/generated-content");

    ASSERT_TRUE(write_config(f.db, kThumbnailDirKey, f.dir + "/thumbs"));
    ASSERT_TRUE(write_config(f.db, kGeneratedContentDirKey, f.dir + "/gen"));
    // The recording scope only appends, so the first refresh's entry would otherwise remain in the
    // list compared below.
    f.app.scope.allowed.clear();
    ASSERT_TRUE(refresh_asset_scope(f.app, f.db));
    EXPECT_EQ(f.app.scope.allowed,
              (std::vector<std::string>{f.dir + "/data", f.dir + "/gen", f.dir + "/thumbs"}));
}

TEST(RefreshAssetScope, FirstFailureEndsIt) {
    ScopeFixture f;
    const std::string& d = f.dir;
    for (const char* sub : {"/a", "/b", "/c", "/e"}) {
        fs::create_directory(d + sub);
        f.add_source(d + sub);
    }
    // Folders are allowed in order, so "/a" and "/b" stay allowed after the refusal of "/c", while
    // "/data" and "/e", which sort after it, are not asked for.
    f.app.scope.refuse.insert(d + "/c");
    EXPECT_EQ(refresh_asset_scope(f.app, f.db).error(), "Failed to allow asset directory " + d + "/c: refused");
    EXPECT_EQ(f.app.scope.allowed, (std::vector<std::string>{d + "/a", d + "/b"}));
    EXPECT_EQ(f.app.scope.calls, (std::vector<std::string>{d + "/a", d + "/b", d + "/c"}));

    // "/c" is still refused, yet this error is the one returned: the data folder is resolved
    // before the refresh gets as far as "/c".
    f.app.fail_app_data_dir("gone");
    EXPECT_EQ(refresh_asset_scope(f.app, f.db).error(), "Failed to resolve app data directory: gone");
}
