// Quillmark — how paths are written on Windows, the default folder, and local time by date.
#include "os/PathRules.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlwapi.h>

#include <ctime>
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

    for (const char *root : {"C:", "C:\\", "c:/", "\\\\server\\share", "\\\\server\\share\\"})
        EXPECT_TRUE(isRoot(std::filesystem::u8path(root))) << root;
    for (const char *notRoot : {"C:\\data", "data", "", "\\\\server\\share\\x"})
        EXPECT_FALSE(isRoot(std::filesystem::u8path(notRoot))) << notRoot;

    struct Below {
        std::string path, folder;
        bool below;
    };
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
    const Join joins[] = {
        {"C:", "data", "C:\\data"},     // never "C:data", which would be relative
        {"C:\\", "data", "C:\\data"},
        {"C:\\data", "work", "C:\\data\\work"},
        {"C:/data/", "work", "C:/data/work"},
        {"\\\\server\\share", "\xE6\x97\xA5", "\\\\server\\share\\\xE6\x97\xA5"},
    };
    for (const Join &j : joins) {
        std::string dir = j.dir;
        appendName(dir, j.name);
        EXPECT_EQ(dir, j.joined);
    }
}

// Links to files: drives and shares in the forms Windows writes, names beyond ASCII as they are,
// and each URL read back by the system's own parser names the same file.
TEST(PathRulesWin, FileUrlsOfDrivesSharesAndRelativePaths)
{
    struct Case {
        std::string path, url;
        bool absolute;
    };
    const Case cases[] = {
        {"C:\\data\\a b.txt", "file:///C:/data/a%20b.txt", true},
        {"d:\\\xE6\x97\xA5\xE6\x9C\xAC\\#1 100%.csv", "file:///d:/\xE6\x97\xA5\xE6\x9C\xAC/%231%20100%25.csv", true},
        {"\\\\server\\share\\x;y", "file://server/share/x%3By", true},
        {"\\\\?\\C:\\long\\name", "file:///C:/long/name", true},
        {"\\\\?\\UNC\\server\\share\\x", "file://server/share/x", true},
        {"..\\tree\\sub\\leaf.txt", "../tree/sub/leaf.txt", false},
        {"sub\\\xE6\x97\xA5 1.txt", "sub/\xE6\x97\xA5%201.txt", false},
    };
    for (const Case &c : cases) {
        const std::string url = fileUrl(c.path);
        EXPECT_EQ(url, c.url) << c.path;
        if (!c.absolute)
            continue;
        const std::wstring wideUrl = std::filesystem::u8path(url).wstring();
        wchar_t back[MAX_PATH];
        DWORD length = MAX_PATH;
        ASSERT_EQ(PathCreateFromUrlW(wideUrl.c_str(), back, &length, 0), S_OK) << url;
        std::wstring expected = std::filesystem::u8path(c.path).wstring();
        if (expected.starts_with(L"\\\\?\\UNC\\"))
            expected = L"\\\\" + expected.substr(8);
        else if (expected.starts_with(L"\\\\?\\"))
            expected = expected.substr(4);
        EXPECT_EQ(std::wstring(back, length), expected) << url;
    }
}

TEST(PathRulesWin, TheDefaultFolderIsTheWindowsDrive)
{
    wchar_t windows[MAX_PATH + 1];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH + 1), 2u);
    const std::wstring drive{windows[0], L':'};
    EXPECT_EQ(mainRoot().wstring(), drive);
    EXPECT_EQ(defaultFolder().wstring(), drive);
    EXPECT_TRUE(isRoot(defaultFolder()));
}

TEST(PathRulesWin, NothingIsHiddenOrSystemByName)
{
    for (const char *name : {".git", ".", "..", "__history", "Thumbs.db", "$Recycle.Bin"})
        EXPECT_FALSE(isHiddenName(name)) << name;
    EXPECT_FALSE(isKernelFileSystem("NTFS"));
    EXPECT_FALSE(isKernelFileSystem("proc"));
    EXPECT_FALSE(isSystemFolder(L"C:\\Windows"));
}

// The local time of `seconds` by the zone's rules for that date, worked out here from the zone's
// own description (bias, daylight bias and the transition days of that year).
TEST(PathRulesWin, LocalTimeUsesTheOffsetOfEachDate)
{
    // A winter and a summer instant of one year, far from any transition.
    const std::int64_t winter = 1579521600;  // 2020-01-20 12:00:00 UTC
    const std::int64_t summer = 1595246400;  // 2020-07-20 12:00:00 UTC
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    for (const std::int64_t t : {winter, summer}) {
        std::tm local{};
        ASSERT_TRUE(localTime(t, local));
        // What the system itself makes of that instant: the zone's rules for that date.
        const auto ticks = static_cast<std::uint64_t>(t + 11644473600LL) * 10000000ULL;
        const FILETIME file{DWORD(ticks), DWORD(ticks >> 32)};
        SYSTEMTIME utc, expected;
        ASSERT_TRUE(FileTimeToSystemTime(&file, &utc));
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&zone, &utc, &expected));
        EXPECT_EQ(local.tm_year, expected.wYear - 1900);
        EXPECT_EQ(local.tm_mon, expected.wMonth - 1);
        EXPECT_EQ(local.tm_mday, expected.wDay);
        EXPECT_EQ(local.tm_hour, expected.wHour);
        EXPECT_EQ(local.tm_min, expected.wMinute);
        EXPECT_EQ(local.tm_wday, expected.wDayOfWeek);
    }
    std::tm w{}, s{};
    ASSERT_TRUE(localTime(winter, w));
    ASSERT_TRUE(localTime(summer, s));
    // Summer time, where the zone has one, moves the summer clock by the daylight bias.
    const bool hasSummerTime = zone.DaylightDate.wMonth != 0 && zone.DaylightBias != 0;
    const int winterOffset = w.tm_hour * 60 + w.tm_min - 12 * 60;
    const int summerOffset = s.tm_hour * 60 + s.tm_min - 12 * 60;
    // Where the zone has summer time (under wine: TZ=Europe/Berlin, say), the two dates differ.
    if (hasSummerTime)
        EXPECT_NE(winterOffset, summerOffset) << "each date keeps its own offset";
    else
        EXPECT_EQ(winterOffset, summerOffset);
}

TEST(PathRulesWin, LocalTimeCoversTheWholeFileTimeRange)
{
    std::tm local{};
    ASSERT_TRUE(localTime(0, local));
    EXPECT_TRUE(local.tm_year == 70 || local.tm_year == 69);
    ASSERT_TRUE(localTime(32503680000LL, local));  // 3000-01-01: past any 32-bit clock
    EXPECT_TRUE(local.tm_year == 1100 || local.tm_year == 1099);
    ASSERT_TRUE(localTime(951825600, local));      // 2000-02-29 12:00 UTC: a leap day
    EXPECT_EQ(local.tm_yday, 31 + 28);
    EXPECT_FALSE(localTime(-11644473601LL - 86400, local)) << "before 1601 there is no file time";
    EXPECT_FALSE(localTime(INT64_MAX, local));
}

}  // namespace
}  // namespace qm::platform
