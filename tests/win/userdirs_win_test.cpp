// Where the program and the user's files live on Windows.
#include "WinTestFiles.h"

#include "os/UserDirs.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

using namespace qm::platform;
using qm::wintest::TempDir;
namespace fs = std::filesystem;

namespace {
fs::path knownFolder(REFKNOWNFOLDERID id)
{
    wchar_t *raw = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)));
    const fs::path folder = raw ? raw : L"";
    CoTaskMemFree(raw);
    return folder;
}
}  // namespace

TEST(UserDirsWin, PerUserFoldersUnderTheApplicationDataFolders)
{
    EXPECT_EQ(userConfigDir(), knownFolder(FOLDERID_RoamingAppData) / L"Quillmk");
    EXPECT_EQ(userCacheDir(), knownFolder(FOLDERID_LocalAppData) / L"Quillmk");
    EXPECT_NE(userConfigDir(), userCacheDir());
}

TEST(UserDirsWin, ExecutableDirHoldsThisProgram)
{
    const fs::path dir = executableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(dir.is_absolute()) << dir;
    EXPECT_TRUE(fs::exists(dir / L"userdirs_win_test.exe")) << dir;
}

TEST(UserDirsWin, WritableFoldersAndPathsThatAreNoFolder)
{
    TempDir dir;
    const fs::path file = dir / L"\u8a2d\u5b9a.ini";
    qm::wintest::writeBytes(file, "x");
    EXPECT_TRUE(userMayWriteFolder(dir.path()));
    EXPECT_TRUE(userMayWriteFolder(dir / L"missing"));
    EXPECT_TRUE(userMayWriteFolder(file));
    EXPECT_TRUE(userMayWriteFolder(file / L"below"));
    // The folder's read-only attribute does not stop new files on Windows.
    SetFileAttributesW(dir.path().c_str(), FILE_ATTRIBUTE_READONLY);
    const bool readOnlyAttribute = userMayWriteFolder(dir.path());
    SetFileAttributesW(dir.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(readOnlyAttribute);
    // The check leaves nothing behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(UserDirsWin, AFolderNoOneMayWriteIn)
{
    // A folder where creating a file is denied even to an administrator: under wine the host's
    // /sys. Elsewhere there is none to rely on.
    const fs::path closed = L"Z:\\sys";
    const fs::path probe = closed / L"quillmark-probe";
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
        GTEST_SKIP() << "no folder here denies new files";
    EXPECT_FALSE(userMayWriteFolder(closed));
}
