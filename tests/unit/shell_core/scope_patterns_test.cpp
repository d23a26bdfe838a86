/*
 * Checks the glob matcher for absolute paths and the AssetScope built on it, which decides whether
 * a file path may be used. A scope starts from allow and deny patterns whose variables are
 * replaced by folders, and allow_directory later adds escaped patterns to the allow side.
 * is_allowed needs a matching allow pattern and no matching deny pattern. The last test widens a
 * scope on one thread while another reads it, so the scope has to synchronise the two itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "shell_core/scope_patterns.h"

using namespace zelvora::shell;
using namespace zelvora::shell_core;

TEST(Glob, Patterns) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/a/**", "/a/b/c/d.jpg", true},
        {"/a/**", "/a/b.jpg", true},
        {"/a/**", "/a", true},
        {"/a/**", "/ab/c", false},
        {"/a/**/d.jpg", "/a/d.jpg", true},
        {"/a/**/d.jpg", "/a/b/c/d.jpg", true},
        {"/a/**/d.jpg", "/a/b/c/e.jpg", false},
        {"/a/*", "/a/b.jpg", true},
        {"/a/*", "/a/b/c.jpg", false},  // "*" stays within one component
        {"/a/*.jpg", "/a/x.jpg", true},
        {"/a/*.jpg", "/a/x.png", false},
        {"/a/?.jpg", "/a/x.jpg", true},
        {"/a/?.jpg", "/a/xy.jpg", false},
        {"/a?b", "/a/b", false},  // "?" never matches the separator
        {"/a/[abc].jpg", "/a/b.jpg", true},
        {"/a/[abc].jpg", "/a/d.jpg", false},
        {"/a/[a-c]x", "/a/Bx", true},
        {"/a/[!a-c]x", "/a/dx", true},
        {"/a/[!a-c]x", "/a/bx", false},
        {"/a/[]]", "/a/]", true},
        {"/a/[*]", "/a/*", true},
        {"/a/[*]", "/a/x", false},
        {"/a/[x", "/a/[x", true},  // an unclosed class is literal
        {"/Pics/**", "/pics/A.JPG", true},  // case is ignored
        {"/pics/*.JPG", "/PICS/a.jpg", true},
        {"/a/**", "/a/.hidden/b.jpg", false},  // leading-dot rule
        {"/a/**", "/a/b/.c.jpg", false},
        {"/a/*", "/a/.c", false},
        {"/a/?c", "/a/.c", false},
        {"/a/[.]c", "/a/.c", false},
        {"/a/.*", "/a/.c", true},  // a literal dot matches
        {"/a/.hidden/**", "/a/.hidden/b.jpg", true},
        {"/a/**", "/a/b.c/d", true},  // a dot inside a name is no leading dot
        {"/a/**", "/a/../etc/passwd", false},
        {"/a/**", "/a//b", true},
        {"a/**", "/a/b", false},  // relative patterns match nothing
        {"/a/**", "a/b", false},
        {"/**", "/x/y", true},
        {"/a/**/**/c", "/a/c", true},
        {"/a/b*c*d", "/a/bxxcyyd", true},
        {"/a/b*c*d", "/a/bxxcyy", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

// Escaping puts a metacharacter in a class of its own, so "[2024]" becomes "[[]2024[]]" and the
// folder name matches only itself.
TEST(Glob, EscapedLiteralPaths) {
    const char* folders[] = {"/m/[2024] trip", "/m/what?", "/m/*star*", "/m/a]b"};
    for (const char* folder : folders) {
        std::string pattern = escape_glob(folder) + "/**";
        EXPECT_TRUE(glob_matches(pattern, std::string(folder) + "/x.jpg")) << pattern;
    }
    // The counterparts: unescaped, "[2024]" would match the single character "2", "?" would match
    // "X", and "*star*" would match "a-star-b".
    EXPECT_FALSE(glob_matches(escape_glob("/m/[2024] trip") + "/**", "/m/2 trip/x.jpg"));
    EXPECT_FALSE(glob_matches(escape_glob("/m/what?") + "/**", "/m/whatX/x.jpg"));
    EXPECT_FALSE(glob_matches(escape_glob("/m/*star*") + "/**", "/m/a-star-b/x.jpg"));
}

namespace {

// In order: application data, local application data, home. The first two are equal, so both
// initial allow patterns expand to the same text.
const ScopeFolders kFolders{"/home/u/.local/share/com.nolt.zelvora2", "/home/u/.local/share/com.nolt.zelvora2",
                            "/home/u"};

// The first list allows, the second denies.
AssetScopeConfig initial_config() {
    return {{"$APPDATA/**", "$APPLOCALDATA/**"},
            {"$HOME/.ssh/**", "$HOME/.gnupg/**", "$HOME/.aws/**", "$HOME/Library/Keychains/**"}};
}

}  // namespace

// Allowing all of the home folder does not open its hidden folders, because "**" does not match a
// leading dot. A hidden folder named in allow_directory is open, since its dot is then literal.
// Library/Keychains has no dot, so there only the deny pattern refuses; its neighbour
// Library/other.jpg stays allowed.
TEST(AssetScope, InitialAndWidenedScope) {
    AssetScope scope(initial_config(), kFolders);
    ASSERT_TRUE(scope.allow_directory("/home/u/Pictures", true));
    ASSERT_TRUE(scope.allow_directory("/home/u", true));  // a library folder holding ~/.ssh
    ASSERT_TRUE(scope.allow_directory("/home/u/.secret-lib/", true));
    // Without the recursive flag only files directly in the folder are allowed, so
    // "/srv/flat/sub/a.jpg" is refused.
    ASSERT_TRUE(scope.allow_directory("/srv/flat", false));
    struct Case {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/home/u/.local/share/com.nolt.zelvora2/a.jpg", true},
        {"/home/u/.local/share/com.nolt.zelvora2/thumbnails/t.webp", true},
        {"/home/u/.cache/com.nolt.zelvora2/x.png", false},
        {"/home/u/.local/share/other/a.jpg", false},
        {"/home/u/Pictures/2024/a.jpg", true},
        {"/home/u/Pictures/.thumbs/a.jpg", false},
        {"/home/u/.ssh/id_rsa", false},
        {"/home/u/.ssh/deep/x.jpg", false},
        {"/home/u/.gnupg/x", false},
        {"/home/u/.aws/credentials", false},
        {"/home/u/Library/Keychains/login.keychain", false},
        {"/home/u/Library/other.jpg", true},
        {"/home/u/.secret-lib/a.jpg", true},
        {"/srv/flat/a.jpg", true},
        {"/srv/flat/sub/a.jpg", false},
        {"/etc/passwd", false},
        {"relative/a.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
}

// Naming .ssh makes its dot literal and takes the leading-dot rule out of play, so the refusal
// comes from the deny pattern alone. allow_directory still reports success.
TEST(AssetScope, DenyWinsOverAnExplicitAllow) {
    AssetScope scope(initial_config(), kFolders);
    ASSERT_TRUE(scope.allow_directory("/home/u/.ssh", true));
    EXPECT_FALSE(scope.is_allowed("/home/u/.ssh/known_hosts"));
}

TEST(AssetScope, DirectoryPathsAreLiteral) {
    // A default scope has no patterns, so what is allowed below comes only from the two added
    // folders.
    AssetScope scope;
    ASSERT_TRUE(scope.allow_directory("/m/[ab]", true));
    ASSERT_TRUE(scope.allow_directory("/m/*", true));
    EXPECT_TRUE(scope.is_allowed("/m/[ab]/x.jpg"));
    EXPECT_FALSE(scope.is_allowed("/m/a/x.jpg"));
    EXPECT_TRUE(scope.is_allowed("/m/*/x.jpg"));
    EXPECT_FALSE(scope.is_allowed("/m/other/x.jpg"));
    // Fixes the escaped form and the order of insertion.
    EXPECT_EQ(scope.allowed_patterns(), (std::vector<std::string>{"/m/[[]ab[]]/**", "/m/[*]/**"}));
    // A relative or empty folder is refused with false and adds no pattern.
    EXPECT_FALSE(scope.allow_directory("relative/dir", true));
    EXPECT_FALSE(scope.allow_directory("", true));
}

// Folder names put in place of variables are escaped as well. Otherwise "[x]" in the data folder
// would allow "/d/x", and the "*" in home would change what the deny patterns cover.
TEST(AssetScope, FoldersWithMetacharactersInVariables) {
    ScopeFolders folders{"/d/[x]/com.nolt.zelvora2", "/c/com.nolt.zelvora2", "/h/*"};
    AssetScope scope(initial_config(), folders);
    EXPECT_TRUE(scope.is_allowed("/d/[x]/com.nolt.zelvora2/a.jpg"));
    EXPECT_FALSE(scope.is_allowed("/d/x/com.nolt.zelvora2/a.jpg"));
    EXPECT_EQ(scope.denied_patterns().front(), "/h/[*]/.ssh/**");
}

TEST(AssetScope, UnknownFolderDoesNotWidenToRoot) {
    AssetScope scope(initial_config(), ScopeFolders{"", "", ""});
    EXPECT_TRUE(scope.allowed_patterns().empty());
    EXPECT_FALSE(scope.is_allowed("/etc/passwd"));
}

TEST(AssetScope, FoldersFromEnvironment) {
    // Copies the value, since a later setenv may invalidate the pointer from getenv. An unset
    // variable gives nullopt, which keeps it apart from one set to empty text.
    auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // The environment belongs to the whole process, so both values are put back at the end. The
    // checks in between are EXPECTs, and a failed one still reaches the restore.
    auto home = keep("HOME"), data = keep("XDG_DATA_HOME");
    setenv("HOME", "/home/t", 1);
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    auto f = scope_folders_from_env("com.nolt.zelvora2");
    EXPECT_EQ(f.home, "/home/t");
    EXPECT_EQ(f.app_data, "/xdg/data/com.nolt.zelvora2");
    EXPECT_EQ(f.app_local_data, "/xdg/data/com.nolt.zelvora2");
    for (const char* unusable : {"", "relative/data"}) {  // relative values are ignored
        setenv("XDG_DATA_HOME", unusable, 1);
        EXPECT_EQ(scope_folders_from_env("id").app_data, "/home/t/.local/share/id") << unusable;
    }
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(scope_folders_from_env("id").app_data, "/home/t/.local/share/id");
    // A variable that was unset before is removed again, not left behind as empty text.
    auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v) setenv(name, v->c_str(), 1);
        else unsetenv(name);
    };
    restore("HOME", home);
    restore("XDG_DATA_HOME", data);
}

TEST(AssetScope, WidenedWhileRead) {
    AssetScope scope(initial_config(), kFolders);
    std::atomic<bool> done{false};
    // Reads while the main thread adds patterns. The denied path has to stay refused at every step
    // of the widening.
    std::thread reader([&] {
        while (!done) EXPECT_FALSE(scope.is_allowed("/home/u/.ssh/id_rsa"));
    });
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(scope.allow_directory("/lib/" + std::to_string(i), true));
    done = true;
    // The reader has to end before the final checks, and it would loop forever without the flag
    // set above.
    reader.join();
    EXPECT_TRUE(scope.is_allowed("/lib/1999/a.jpg"));
    // 2 initial patterns plus 2000 added ones. The two initial ones have equal text, so the count
    // also shows that duplicates are kept.
    EXPECT_EQ(scope.allowed_patterns().size(), 2002u);
}
