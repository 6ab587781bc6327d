// Quillmark — how paths are written on Windows and the default folder.
#include "os/PathRules.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace qm::platform {
namespace {

TEST(PathRulesWin, RootsAndJoining)
{
    EXPECT_EQ(pathSeparator(), '\\');
    struct Case {
        std::string path;
        std::size_t root;
    };
    const Case cases[] = {
        {"C:", 2},                       // a drive root is held as "C:"
        {"C:\\", 3},
        {"C:\\data\\work", 3},
        {"d:/data", 3},
        {"C:data", 2},                   // relative to the drive's current folder
        {"\\\\server\\share", 14},
        {"\\\\server\\share\\dir", 15},
        {"\\\\server", 8},
        {"\\\\?\\C:\\long", 7},
        {"\\\\?\\UNC\\server\\share\\x", 21},
        {"\\top", 1},
        {"data\\work", 0},
        {"", 0},
        {"1:\\x", 0},                    // no drive letter
    };
    for (const Case &c : cases)
        EXPECT_EQ(rootLength(c.path), c.root) << c.path;

    // A drive or share is a root with or without its closing separator; one more name after it, or
    // an empty path, makes it none.
    for (const char *root : {"C:", "C:\\", "c:/", "\\\\server\\share", "\\\\server\\share\\"})
        EXPECT_TRUE(isRoot(std::filesystem::u8path(root))) << root;
    for (const char *notRoot : {"C:\\data", "data", "", "\\\\server\\share\\x"})
        EXPECT_FALSE(isRoot(std::filesystem::u8path(notRoot))) << notRoot;

    struct Below {
        std::string path, folder;
        bool below;
    };
    // Whole names have to match, not just leading characters: C:\database begins with C:\data but
    // does not lie in it. A folder counts as at or below itself.
    const Below belows[] = {
        {"C:\\data", "C:", true},        // a bare drive holds its whole drive
        {"C:\\data", "C:\\", true},
        {"C:\\data\\work", "C:\\data", true},
        {"C:\\data", "C:\\data", true},
        {"C:\\database", "C:\\data", false},
        {"D:\\data", "C:", false},
        {"\\\\server\\share\\x", "\\\\server\\share", true},
        {"\\\\server\\shared", "\\\\server\\share", false},
    };
    for (const Below &b : belows)
        EXPECT_EQ(isAtOrBelow(b.path, b.folder), b.below) << b.path << " in " << b.folder;

    struct Join {
        std::string dir, name, joined;
    };
    // A separator is added only where dir does not end in one already, and a forward slash in dir
    // is left as written.
    const Join joins[] = {
        {"C:", "data", "C:\\data"},     // never "C:data", which would be relative
        {"C:\\", "data", "C:\\data"},
        {"C:\\data", "work", "C:\\data\\work"},
        {"C:/data/", "work", "C:/data/work"},
        {"\\\\server\\share", "\xE6\x97\xA5", "\\\\server\\share\\\xE6\x97\xA5"},
    };
    for (const Join &j : joins) {
        // appendName changes its argument in place, so it gets a copy of the const case.
        std::string dir = j.dir;
        appendName(dir, j.name);
        EXPECT_EQ(dir, j.joined);
    }
}

TEST(PathRulesWin, TheDefaultFolderIsTheWindowsDrive)
{
    wchar_t windows[MAX_PATH + 1];
    // The call returns 0 on failure, so this stops the test before windows[0] is read unset.
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH + 1), 2u);
    const std::wstring drive{windows[0], L':'};
    EXPECT_EQ(mainRoot().wstring(), drive);
    EXPECT_EQ(defaultFolder().wstring(), drive);
    EXPECT_TRUE(isRoot(defaultFolder()));
}

TEST(PathRulesWin, NothingIsHiddenOrSystemByName)
{
    // On Windows these rules answer no even for dot names and for the Windows folder itself.
    for (const char *name : {".git", ".", "..", "__history", "Thumbs.db", "$Recycle.Bin"})
        EXPECT_FALSE(isHiddenName(name)) << name;
    EXPECT_FALSE(isKernelFileSystem("NTFS"));
    EXPECT_FALSE(isKernelFileSystem("proc"));
    EXPECT_FALSE(isSystemFolder(L"C:\\Windows"));
}

}  // namespace
}  // namespace qm::platform
