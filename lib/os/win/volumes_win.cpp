// Quillmark — the drive letters as drives on Windows.
#include "os/Volumes.h"

#include "os/PendingCall.h"
#include "os/win/WideText.h"

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qm::platform {

std::vector<Volume> mountedVolumes()
{
    // Each drive is looked at on a thread of its own and given kAnswerPatience: a network drive whose
    // server cannot be reached holds GetVolumeInformationW, and the caller is a window. A drive
    // that does not answer is left out; its look goes on and is not repeated while it lasts.
    std::vector<Volume> volumes;
    // "A:\", "C:\", ... one after another, each ended by a NUL, the list by a second NUL.
    std::wstring roots(GetLogicalDriveStringsW(0, nullptr), L'\0');
    const DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
    if (n == 0 || n >= roots.size())
        return volumes;
    std::vector<std::pair<std::wstring, std::shared_ptr<PendingCall<std::string>>>> looks;
    for (const wchar_t *root = roots.c_str(); *root; root += std::wcslen(root) + 1) {
        const UINT type = GetDriveTypeW(root);
        if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN)
            continue;
        const std::wstring path(root);
        // The file system's name; empty for a drive without media (an empty card reader or DVD
        // drive), which cannot say it.
        looks.emplace_back(path, PendingCall<std::string>::start("volume:" + wideToUtf8(path), [path] {
            wchar_t fileSystem[MAX_PATH + 1] = {};
            DWORD oldMode = 0;
            SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode);  // no "insert a disk" box
            const BOOL ready = GetVolumeInformationW(path.c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                                                     fileSystem, MAX_PATH + 1);
            SetThreadErrorMode(oldMode, nullptr);
            return ready ? wideToUtf8(fileSystem) : std::string();
        }));
    }
    const auto deadline = PendingCall<std::string>::Clock::now() + kAnswerPatience;
    for (auto &[root, look] : looks) {
        const std::optional<std::string> fileSystem = look ? look->waitUntil(deadline, kAnswerPatience) : std::nullopt;
        if (!fileSystem || fileSystem->empty())
            continue;
        std::wstring letter = root;
        while (!letter.empty() && letter.back() == L'\\')
            letter.pop_back();  // a drive root is held as "C:"
        volumes.push_back({letter, *fileSystem});
    }
    return volumes;
}

}  // namespace qm::platform
