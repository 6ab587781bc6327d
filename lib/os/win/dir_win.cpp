// Quillmark — directory enumeration on Windows: FindFirstFileExW (basic information, large fetch),
// paths beyond MAX_PATH through the "\\?\" prefix. Path and name bytes are UTF-8.
// One reading loop serves the folder search (DirWalker.h) and the folder picker (DirList.h).
#include "os/DirList.h"
#include "os/DirWalker.h"
#include "os/FileError.h"
#include "os/win/LongPath.h"
#include "formats/Utf8.h"
#include "os/win/WideText.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <unordered_map>

namespace qm::platform {

namespace {

// A handle closed by `Close` on every way out.
template <BOOL(WINAPI *Close)(HANDLE)>
class Handle {
public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            Close(m_h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

using FindHandle = Handle<FindClose>;
using FileHandle = Handle<CloseHandle>;

std::wstring wideOf(std::string_view utf8)
{
    return wideText(utf8ToUtf16(utf8));
}

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// `folder` (a long path) with `name` inside it.
std::wstring childPath(const std::wstring &folder, std::wstring_view name)
{
    std::wstring child = folder;
    if (!child.empty() && !isSeparator(child.back()))
        child += L'\\';
    child.append(name);
    return child;
}

std::int64_t secondsOf(const FILETIME &t)
{
    // 100-nanosecond ticks since 1601 to whole seconds since 1970, rounded down.
    constexpr std::int64_t kEpochTicks = 116444736000000000LL;
    const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32)
                                                 | t.dwLowDateTime) - kEpochTicks;
    return ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
}

std::int64_t sizeOf(DWORD high, DWORD low)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// The file or folder a path leads to (links and junctions followed), opened for its attributes
// only; an invalid handle when it cannot be reached.
HANDLE openTarget(const std::wstring &path)
{
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A symbolic link or junction: described by its target, like a link elsewhere.
bool isLink(const WIN32_FIND_DATAW &d)
{
    return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
           && (d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

void fillFrom(DirEntry &e, const BY_HANDLE_FILE_INFORMATION &info)
{
    e.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.hasStat = true;
    e.mtime = secondsOf(info.ftLastWriteTime);
    e.size = e.isDir ? 0 : sizeOf(info.nFileSizeHigh, info.nFileSizeLow);
}

// Fills `e` from what the link at `path` leads to; false (nothing changed) for a dangling link.
bool describeByTarget(const std::wstring &path, DirEntry &e)
{
    const FileHandle target(openTarget(path));
    BY_HANDLE_FILE_INFORMATION info;
    if (!target.valid() || !GetFileInformationByHandle(target.get(), &info))
        return false;
    fillFrom(e, info);
    return true;
}

// The first entry matching `pattern`, fetched in large batches where the system offers that.
HANDLE findFirst(const std::wstring &pattern, WIN32_FIND_DATAW &d)
{
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)  // no large fetch here
        h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
    return h;
}

bool isFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Which entries a reading keeps: every one (the search), or those Explorer shows (the picker).
enum class Entries { All, AsExplorerShows };

// True when the user has Explorer show hidden items (its folder options), read anew each time so
// that a change there shows at the next listing.
bool explorerShowsHidden()
{
    SHELLSTATEW state{};
    SHGetSetSettings(&state, SSF_SHOWALLOBJECTS, FALSE);
    return state.fShowAllObjects;
}

// Whether Explorer lists an entry with these attributes: a hidden one only when it shows hidden
// items; one marked both hidden and system (the system's own, such as "Documents and Settings")
// never, as Explorer hides protected system items.
bool explorerShows(DWORD attributes, bool showHidden)
{
    constexpr DWORD kSystemOwn = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((attributes & kSystemOwn) == kSystemOwn)
        return false;
    return showHidden || !(attributes & FILE_ATTRIBUTE_HIDDEN);
}

// Reads the entries of the folder at long path `folder` into `out`, without "." and "..".
// 0, or the system's error when the folder cannot be listed.
DWORD readEntries(const std::wstring &folder, DirListing &out, Entries which = Entries::All)
{
    const bool showHidden = which == Entries::AsExplorerShows && explorerShowsHidden();
    const std::wstring pattern = childPath(folder, L"*");
    WIN32_FIND_DATAW d;
    const FindHandle find(findFirst(pattern, d));
    if (!find.valid()) {
        const DWORD error = GetLastError();
        // A drive root without entries has not even "." to find; it is an empty folder.
        if (error == ERROR_FILE_NOT_FOUND && isFolder(folder))
            return 0;
        return error;
    }
    do {
        const wchar_t *name = d.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
            continue;
        if (which == Entries::AsExplorerShows && !explorerShows(d.dwFileAttributes, showHidden))
            continue;
        const int length = static_cast<int>(wcslen(name));
        DirEntry &e = out.entries.emplace_back();
        e.nameOffset = static_cast<std::uint32_t>(out.names.size());
        out.names += wideToUtf8({name, static_cast<std::size_t>(length)});
        e.nameLength = static_cast<std::uint32_t>(out.names.size() - e.nameOffset);
        // Hidden, system, read-only and archive entries are searched like every other.
        e.isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        e.hasStat = true;
        e.mtime = secondsOf(d.ftLastWriteTime);
        e.size = e.isDir ? 0 : sizeOf(d.nFileSizeHigh, d.nFileSizeLow);
        if (isLink(d)) {
            e.isLink = true;
            if (!describeByTarget(childPath(folder, {name, static_cast<std::size_t>(length)}), e))
                e.isDir = false;  // a dangling link: a file with the link's own time and size
        }
    } while (FindNextFileW(find.get(), &d));
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

class WindowsDirWalker final : public DirWalker {
public:
    bool readFolder(const std::string &path, bool, DirListing &out) override
    {
        out.clear();
        const std::wstring folder = longPath(wideOf(path));
        {
            // The folder's identity as the file system knows it, through links and junctions.
            const FileHandle self(openTarget(folder));
            BY_HANDLE_FILE_INFORMATION info;
            if (self.valid() && GetFileInformationByHandle(self.get(), &info)) {
                if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    out.error = ERROR_DIRECTORY;
                    return false;
                }
                out.id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32)
                                                         | info.nFileIndexLow};
                out.fileSystem = fileSystemOf(self.get(), info.dwVolumeSerialNumber);
            }
        }
        if (const DWORD error = readEntries(folder, out)) {
            out.error = static_cast<int>(error);
            return false;
        }
        return true;
    }

    std::string realPath(const std::string &path) override
    {
        // The system's own name of the folder the path leads to, links and junctions followed:
        // "\\?\C:\..." or "\\?\UNC\server\share\...", as for every folder.
        const FileHandle target(openTarget(longPath(wideOf(path))));
        if (!target.valid())
            return {};
        std::wstring name(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = GetFinalPathNameByHandleW(target.get(), name.data(), static_cast<DWORD>(name.size()),
                                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0)
                return {};
            if (n < name.size()) {
                name.resize(n);
                return wideToUtf8(name);
            }
            name.resize(n + 1);
        }
    }

    bool statEntry(const std::string &path, const DirListing &listing, DirEntry &entry) override
    {
        const std::wstring full = childPath(longPath(wideOf(path)), wideOf(listing.name(entry)));
        if (describeByTarget(full, entry))
            return true;
        WIN32_FILE_ATTRIBUTE_DATA data;  // a dangling link: the link itself
        if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data))
            return false;
        entry.hasStat = true;
        entry.mtime = secondsOf(data.ftLastWriteTime);
        entry.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
        return true;
    }

private:
    // The name of the file system on the volume with serial `serial` ("NTFS"), asked once per volume.
    const std::string &fileSystemOf(HANDLE folder, DWORD serial)
    {
        auto it = m_fileSystems.find(serial);
        if (it == m_fileSystems.end()) {
            wchar_t name[MAX_PATH + 1] = {};
            std::string type;
            if (GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
                type = wideToUtf8(name);
            it = m_fileSystems.emplace(serial, std::move(type)).first;
        }
        return it->second;
    }

    std::unordered_map<DWORD, std::string> m_fileSystems;
};

}  // namespace

std::unique_ptr<DirWalker> makeSystemDirWalker()
{
    return std::make_unique<WindowsDirWalker>();
}

std::vector<std::string> subdirectoryNames(const std::filesystem::path &dir)
{
    DirListing listing;
    const std::wstring folder = longPath(dir.wstring());
    if (const DWORD error = readEntries(folder, listing, Entries::AsExplorerShows))
        throw FileError(FileOp::ReadFolder, dir, static_cast<int>(error));
    return folderNames(listing);
}

int folderOpenError(const std::filesystem::path &dir)
{
    const std::wstring folder = longPath(dir.wstring());
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return static_cast<int>(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_DIRECTORY;
    WIN32_FIND_DATAW d;
    const FindHandle find(findFirst(childPath(folder, L"*"), d));
    // A drive root without entries has not even "." to find.
    return find.valid() || GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(GetLastError());
}

FolderId folderIdOf(const std::string &path)
{
    const FileHandle self(openTarget(longPath(wideOf(path))));
    BY_HANDLE_FILE_INFORMATION info;
    if (!self.valid() || !GetFileInformationByHandle(self.get(), &info)
        || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace qm::platform
