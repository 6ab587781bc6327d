// Quillmark — where the program and the user's files live on Windows: the known folders and
// GetModuleFileNameW.
#include "os/UserDirs.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <string>

namespace qm::platform {

namespace {
struct TaskMemFreer {
    void operator()(wchar_t *p) const { CoTaskMemFree(p); }
};

// A known folder of the user; the temporary folder when the system has none.
std::filesystem::path knownFolder(REFKNOWNFOLDERID id)
{
    wchar_t *raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    const std::unique_ptr<wchar_t, TaskMemFreer> owned(raw);
    if (SUCCEEDED(hr) && raw && *raw)
        return raw;
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return n > 0 && n <= MAX_PATH ? std::filesystem::path(temp) : std::filesystem::path(L"C:\\");
}
}  // namespace

std::filesystem::path userConfigDir()
{
    return knownFolder(FOLDERID_RoamingAppData) / L"Quillmk";
}

std::filesystem::path userCacheDir()
{
    return knownFolder(FOLDERID_LocalAppData) / L"Quillmk";
}

std::filesystem::path executableDir()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return {};
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name).parent_path();
        }
        if (name.size() >= 32768)
            return {};
        name.resize(name.size() * 2);
    }
}

bool userMayWriteFolder(const std::filesystem::path &dir)
{
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    // Creating a file is the one test that sees the folder's security, the user's token and a
    // write-protected volume alike; the file is gone when its handle closes.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path probe =
            dir / (L".quillmark-write-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(counter++));
        const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                                         FILE_FLAG_DELETE_ON_CLOSE,
                                     nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
            continue;
        return err != ERROR_ACCESS_DENIED && err != ERROR_WRITE_PROTECT &&
               err != ERROR_NOT_SUPPORTED;
    }
    return true;
}

}  // namespace qm::platform
