// Quillmark — the drive letters as drives on Windows.
#include "platform/Volumes.h"

#include "platform/WideText.h"

#include <windows.h>

#include <cwchar>

namespace qm::platform {

std::vector<Volume> mountedVolumes()
{
    std::vector<Volume> volumes;
    // "A:\", "C:\", ... one after another, each ended by a NUL, the list by a second NUL.
    std::wstring roots(GetLogicalDriveStringsW(0, nullptr), L'\0');
    const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
    if (n == 0 || n >= roots.size())
        return volumes;
    for (const wchar_t *root = roots.c_str(); *root; root += std::wcslen(root) + 1) {
        const UINT type = GetDriveTypeW(root);
        if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN)
            continue;
        // A drive without media (an empty card reader or DVD drive) cannot say its file system.
        wchar_t fileSystem[MAX_PATH + 1] = {};
        const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);  // no "insert a disk" box
        const BOOL ready = GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                                 MAX_PATH + 1);
        SetErrorMode(oldMode);
        if (!ready)
            continue;
        std::wstring letter(root);
        while (!letter.empty() && letter.back() == L'\\')
            letter.pop_back();  // a drive root is held as "C:"
        Volume volume{letter, {}};
        volume.fileSystemType = wideToUtf8(fileSystem);
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace qm::platform
