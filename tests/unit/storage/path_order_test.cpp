// The order and containment of paths, in either syntax, and what makes one absolute.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/path_order.h"

using namespace zelvora::storage;

// The kind of prefix decides first, from verbatim forms through device and server paths to drive
// letters, and names count only after that. A folder comes before its contents, and these come
// before a sibling whose name merely extends the folder's: D:\a\b\c precedes D:\a b, although a
// plain byte comparison would put the space (0x20) ahead of the backslash (0x5C).
TEST(PathOrder, WindowsPathsSortByComponents) {
    // Each entry sorts strictly before the next.
    std::vector<std::string> ordered = {
        R"(\\?\pipe\x)",      R"(\\?\UNC\server\share)", R"(\\?\C:\a)",  R"(\\.\COM1)",
        R"(\\server\share\a)", R"(\\zeta\share)",          R"(C:\a)",        R"(D:\B)",
        R"(D:\a)",              R"(D:\a\b)",                 R"(D:\a\b\c)",    R"(D:\a b)"};
    // Neighbours are compared in both directions, so a comparison that answers "less" either way
    // round is caught too.
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_TRUE(compare_paths(ordered[i], ordered[i + 1], PathSyntax::Windows) < 0)
            << ordered[i] << " < " << ordered[i + 1];
        EXPECT_TRUE(compare_paths(ordered[i + 1], ordered[i], PathSyntax::Windows) > 0);
    }
    // Spellings of one path that must compare equal: the case of the drive letter, the kind of
    // slash, repeated or trailing separators and "." components make no difference.
    struct Same {
        const char* a;
        const char* b;
    } same[] = {
        {R"(d:\a)", R"(D:\a)"},
        {"D:/a//b/", R"(D:\a\b)"},
        {R"(D:\.\a\.)", R"(D:\a)"},
        {R"(\\?\c:\a)", R"(\\?\C:\a)"},
    };
    for (const auto& s : same) EXPECT_TRUE(compare_paths(s.a, s.b, PathSyntax::Windows) == 0) << s.a;
    // Case folding stops at the drive letter, and a verbatim path stays distinct from the plain
    // path it resembles.
    EXPECT_TRUE(compare_paths(R"(D:\A)", R"(D:\a)", PathSyntax::Windows) != 0);
    EXPECT_TRUE(compare_paths(R"(\\?\C:\a)", R"(C:\a)", PathSyntax::Windows) != 0);
}

TEST(PathOrder, PosixPaths) {
    // "/a/b/c" precedes "/a b" because the component "a" is shorter than "a b"; as raw bytes the
    // space (0x20) would sort before the slash (0x2F). The relative path comes after the absolute
    // ones.
    std::vector<std::string> ordered = {"/", "/B", "/a", "/a/b", "/a/b/c", "/a b", "/a.b", "rel"};
    for (size_t i = 0; i + 1 < ordered.size(); ++i)
        EXPECT_TRUE(compare_paths(ordered[i], ordered[i + 1]) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(compare_paths("/a//b/./", "/a/b") == 0);
    // Names compare as bytes: a name with a byte above 127 sorts after ASCII names.
    EXPECT_TRUE(compare_paths("/z", "/\xc3\xa9") < 0);
}

// "/data/photos2" begins with the text "/data/photos" but has a different second component, so it
// is outside. A path is inside itself, and a relative path is not inside an absolute base.
TEST(PathContainment, WholeComponents) {
    struct Case {
        const char* path;
        const char* base;
        PathSyntax syntax;
        bool inside;
    } cases[] = {
        {R"(D:\Photos\x.jpg)", R"(D:\Photos)", PathSyntax::Windows, true},
        {R"(D:\Photos2\x.jpg)", R"(D:\Photos)", PathSyntax::Windows, false},
        {R"(D:\Photos)", R"(D:\Photos)", PathSyntax::Windows, true},
        {R"(d:\Photos\a)", R"(D:\Photos\)", PathSyntax::Windows, true},
        {R"(D:\photos\a)", R"(D:\Photos)", PathSyntax::Windows, false},
        {R"(D:/Photos/a)", R"(D:\Photos)", PathSyntax::Windows, true},
        {R"(D:\Photos)", R"(D:\Photos\a)", PathSyntax::Windows, false},
        {R"(\\server\share\a)", R"(\\server\share)", PathSyntax::Windows, true},
        {"/data/photos/x.jpg", "/data/photos", PathSyntax::Posix, true},
        {"/data/photos2", "/data/photos", PathSyntax::Posix, false},
        {"/data/photos", "/data/photos/", PathSyntax::Posix, true},
        {"/data//photos/./x", "/data/photos", PathSyntax::Posix, true},
        {"data/photos", "/data", PathSyntax::Posix, false},
        {"/data", "/data/photos", PathSyntax::Posix, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_starts_with(c.path, c.base, c.syntax), c.inside) << c.path << " in " << c.base;
}

// On Windows "C:x" has a drive but no root and "\x" a root but no drive, so both depend on the
// current directory or drive and are not absolute. "/home/x" fails there for the same reason as
// "\x".
TEST(PathSyntaxTest, Absoluteness) {
    struct Case {
        const char* path;
        PathSyntax syntax;
        bool absolute;
    } cases[] = {
        {R"(C:\x)", PathSyntax::Windows, true},       {"C:/x", PathSyntax::Windows, true},
        {"C:x", PathSyntax::Windows, false},           {R"(\x)", PathSyntax::Windows, false},
        {"x", PathSyntax::Windows, false},             {R"(\\server\share)", PathSyntax::Windows, true},
        {R"(\\?\C:\x)", PathSyntax::Windows, true},    {R"(\\.\COM1)", PathSyntax::Windows, true},
        {"/home/x", PathSyntax::Windows, false},       {"/home/x", PathSyntax::Posix, true},
        {"home/x", PathSyntax::Posix, false},          {"", PathSyntax::Posix, false},
        {R"(C:\x)", PathSyntax::Posix, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_absolute_path(c.path, c.syntax), c.absolute) << c.path;
}
