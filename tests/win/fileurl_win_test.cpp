// Quillmark — paths written as "file:" URLs on Windows, read back by the system's own parser.
#include "os/FileUrl.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlwapi.h>

#include <filesystem>
#include <string>

namespace qm::platform {
namespace {

// Links to files: drives and shares in the forms Windows writes, names beyond ASCII as they are,
// and each URL read back by the system's own parser names the same file.
TEST(FileUrlWin, FileUrlsOfDrivesSharesAndRelativePaths)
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

}  // namespace
}  // namespace qm::platform
