// Quillmark — the drive list on Windows: drive letters with media, held as "C:".
#include "os/PathRules.h"
#include "os/Volumes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

namespace qm::platform {
namespace {

TEST(VolumesWin, DriveLettersWithMediaHeldWithoutBackslash)
{
    const std::vector<Volume> volumes = mountedVolumes();
    ASSERT_FALSE(volumes.empty());
    std::set<std::wstring> roots;
    for (const Volume &v : volumes) {
        const std::wstring root = v.root.wstring();
        ASSERT_EQ(root.size(), 2u) << v.root.string();
        EXPECT_TRUE(iswalpha(root[0]) && root[1] == L':') << v.root.string();
        EXPECT_TRUE(isRoot(v.root));
        EXPECT_TRUE(roots.insert(root).second) << "each drive once";
        EXPECT_FALSE(v.fileSystemType.empty()) << v.root.string();
        // What the list holds can be read: the drive has media.
        const std::wstring withSlash = root + L"\\";
        EXPECT_NE(GetDriveTypeW(withSlash.c_str()), UINT(DRIVE_NO_ROOT_DIR));
        EXPECT_NE(GetFileAttributesW(withSlash.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // The Windows drive is among them.
    EXPECT_TRUE(roots.count(mainRoot().wstring())) << mainRoot().string();

    // Every drive the system names and can describe is listed; the others are not.
    const DWORD letters = GetLogicalDrives();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::wstring root{letter, L':', L'\\'};
        const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
        const bool ready = (letters & (1u << (letter - L'A')))
                           && GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
        SetErrorMode(oldMode);
        EXPECT_EQ(roots.count(root.substr(0, 2)), ready ? 1u : 0u) << char(letter);
    }
}

}  // namespace
}  // namespace qm::platform
