// Quillmark — the workbook files on Windows: a real folder (no reparse point) under the user's
// local application data, new files that any program may open afterwards, and a file's id, size
// and times.
#include "cache/WorkbookCache.h"

#include "os/FileError.h"

#include <windows.h>

#include <shlobj.h>

namespace qm::platform {

const int kFileExists = ERROR_FILE_EXISTS;

namespace {

// 100-nanosecond ticks from 1601 to 1970.
constexpr long long kTicksTo1970 = 116444736000000000LL;
constexpr long long kTicksPerSecond = 10000000LL;

void splitTime(long long ticks, long long &seconds, long long &nanoseconds)
{
    seconds = (ticks - kTicksTo1970) / kTicksPerSecond;
    nanoseconds = (ticks - kTicksTo1970) % kTicksPerSecond * 100;
}

// The user's local application data folder is private already: its access list lets in only the
// user, the system and the administrators, and what is made below it inherits that list. So
// here a folder counts as private when it is a real folder; a reparse point (a junction or a
// symbolic link) could lead anywhere, another user's folder included, and is not followed.
bool isRealFolder(const std::filesystem::path &folder)
{
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
           && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::filesystem::path privateWorkbookFolder(const std::filesystem::path &wanted)
{
    if (GetFileAttributesW(wanted.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const int made = SHCreateDirectoryExW(nullptr, wanted.c_str(), nullptr);
        if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
            throw FileError(FileOp::CreateFolder, wanted, made);
    }
    if (isRealFolder(wanted))
        return wanted;
    const DWORD attributes = GetFileAttributesW(wanted.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileError(FileOp::CreateFolder, wanted, ERROR_DIRECTORY);  // a file in its place
    const std::filesystem::path parent = wanted.parent_path();
    if (isRealFolder(parent)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path fresh = parent / (wanted.filename().wstring() + L"-");
            fresh += uniqueNamePart();
            if (CreateDirectoryW(fresh.c_str(), nullptr))
                return fresh;
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    throw FileError(FileOp::CreateFolder, wanted, kNotPrivate);
}

bool createNewFile(const std::filesystem::path &file)
{
    // Shared for reading, writing and deleting, and closed at once: the writer and the program
    // the file is handed to open it by name afterwards.
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return false;
        throw FileError(FileOp::Write, file, int(error));
    }
    CloseHandle(h);
    return true;
}

// The owner is not compared: the folder is the user's own (see isRealFolder), and a file there
// that another account made is still one the user may keep or remove.
std::optional<FileStamp> ownFileStamp(const std::filesystem::path &file)
{
    const HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool read = GetFileInformationByHandle(h, &info)
                      && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(h);
    if (!read || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return std::nullopt;
    FileStamp stamp;
    stamp.id = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    splitTime(basic.LastWriteTime.QuadPart, stamp.modified, stamp.modifiedNs);
    splitTime(basic.ChangeTime.QuadPart, stamp.changed, stamp.changedNs);
    return stamp;
}

}  // namespace qm::platform
