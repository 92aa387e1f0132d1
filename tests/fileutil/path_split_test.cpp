#include "fileutil/path_split.h"

#include <gtest/gtest.h>

#include "fileutil/platform.h"
#include "support/scratch_dir.h"

TEST(SplitPath, SplitsDirectoryNameAndExtension) {
    struct Case {
        const char *path, *dir, *name, *ext;
    } cases[] = {
        {"data.zip", "", "data", ".zip"},
        {"dir/sub/data.tar.gz", "dir/sub/", "data.tar", ".gz"},
        {"/abs/file", "/abs/", "file", ""},
        {"name.", "", "name", "."},
        {".profile", "", "", ".profile"},  // the extension starts at the last dot
        {"dir.d/file", "dir.d/", "file", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        PathParts p = split_path(c.path);
        EXPECT_EQ(p.drive, "") << c.path;
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
    }
}

TEST(SplitPath, DrivesAndBackslashesWhereTheSystemHasThem) {
    // On Windows "c:" is a drive and '\\' separates; elsewhere both are
    // ordinary characters of the name.
    struct Case {
        const char *path;
        PathParts windows, posix;  // drive, dir, name, ext
    } cases[] = {
        {"c:\\dos\\x.txt", {"c:", "\\dos\\", "x", ".txt"}, {"", "", "c:\\dos\\x", ".txt"}},
        {"C:data.zip", {"C:", "", "data", ".zip"}, {"", "", "C:data", ".zip"}},
        {"a\\b/c.d", {"", "a\\b/", "c", ".d"}, {"", "a\\b/", "c", ".d"}},
        {"sub\\.kav", {"", "sub\\", "", ".kav"}, {"", "", "sub\\", ".kav"}},
    };
    for (const Case &c : cases) {
        const PathParts &want = HAS_DRIVE_LETTERS ? c.windows : c.posix;
        PathParts p = split_path(c.path);
        EXPECT_EQ(p.drive, want.drive) << c.path;
        EXPECT_EQ(p.dir, want.dir) << c.path;
        EXPECT_EQ(p.name, want.name) << c.path;
        EXPECT_EQ(p.ext, want.ext) << c.path;
    }
}

TEST(PlainFileName, DropsEveryDirectoryPartOfAReceivedName) {
    // Only the separators of the platform cut a name: on POSIX "\\" and ":"
    // are ordinary characters of a file name, on Windows they end a
    // directory or drive part.
    const bool windows = is_name_separator('\\');
    struct Case {
        const char *received, *posix, *windows;
    } cases[] = {
        {"data.zip", "data.zip", "data.zip"},
        {"../../etc/passwd", "passwd", "passwd"},
        {"c:\\dos\\x.txt", "c:\\dos\\x.txt", "x.txt"},
        {"c:evil.exe", "c:evil.exe", "evil.exe"},
        {"notes 10:30.zip", "notes 10:30.zip", "30.zip"},
        {"a/b/", "", ""},
        {"..", "", ""},
        {".", "", ""},
        {"x/..", "", ""},
        {"", "", ""},
        {"dir\\..\\up", "dir\\..\\up", "up"},
        {"a\\..", "a\\..", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plain_file_name(c.received), windows ? c.windows : c.posix) << c.received;
}

TEST(PathText, CaseHelpersAndSeparator) {
    EXPECT_EQ(to_lower("DaTa.ZIP"), "data.zip");
    EXPECT_EQ(to_upper("DaTa.zip"), "DATA.ZIP");
    EXPECT_TRUE(equals_ignore_case("Data.P01", "dATA.p01"));
    EXPECT_FALSE(equals_ignore_case("data", "data1"));
    // The system's own separator is added; any separator it takes is kept.
    EXPECT_EQ(with_trailing_separator("out"), std::string("out") + NATIVE_SEPARATOR);
    EXPECT_EQ(with_trailing_separator("out/"), "out/");
    EXPECT_EQ(with_trailing_separator("out\\"),
              NATIVE_SEPARATOR == '\\' ? "out\\" : std::string("out\\") + NATIVE_SEPARATOR);
    EXPECT_EQ(with_trailing_separator(""), "");
}
