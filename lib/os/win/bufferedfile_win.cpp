// Quillmark — a BufferedFile on Windows: CreateFileW, WriteFile, ReadFile, SetFilePointerEx; a
// scratch file is deleted by the system when its handle closes.
#include "os/BufferedFile.h"

#include "os/FileError.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace qm::platform {

namespace {
HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// One read or write call at the most; DWORD counts.
constexpr std::size_t kMaxCall = std::size_t(1) << 30;
}  // namespace

// CREATE_ALWAYS empties a file that already exists, so its old content is gone even if nothing is
// written later. Others may read the file while it is open, but not open it for writing. The
// handle itself has no read access, so readSome fails on it.
BufferedFile BufferedFile::create(const std::filesystem::path &file)
{
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw FileError(FileOp::Write, file, static_cast<int>(GetLastError()));
    return BufferedFile(reinterpret_cast<std::intptr_t>(h), file);
}

BufferedFile BufferedFile::standardOutput()
{
    HANDLE copy = nullptr;
    // Closing this duplicate leaves the process's own standard output handle open.
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throw FileError(FileOp::Write, L"-", static_cast<int>(GetLastError()));
    return BufferedFile(reinterpret_cast<Handle>(copy), L"-");
}

BufferedFile BufferedFile::scratch()
{
    wchar_t temp[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, temp);
    // On success the length excludes the terminator, so MAX_PATH + 1 is the most that fits; a
    // larger value is the buffer size needed, and the buffer then holds no usable path.
    if (length == 0 || length > MAX_PATH + 1)
        throw FileError(FileOp::Write, L"%TEMP%", length ? ERROR_FILENAME_EXCED_RANGE : static_cast<int>(GetLastError()));
    const std::filesystem::path folder(std::wstring(temp, length));
    // Atomic, so threads calling at once get different numbers; the process id keeps concurrent
    // processes apart.
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const std::filesystem::path name =
            folder / (L"quillmark-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp");
        // Kept in memory where the system can; deleted when closed, also when the process ends.
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return BufferedFile(reinterpret_cast<std::intptr_t>(h), folder);
        // CREATE_NEW refuses a name already taken, and the loop then tries the next number. Any
        // other error would likely recur for each name, so it ends the loop.
        if (GetLastError() != ERROR_FILE_EXISTS)
            throw FileError(FileOp::Write, folder, static_cast<int>(GetLastError()));
    }
}

// Returns 0 once everything is written, else the system's error, with part of the data possibly
// written already. 2.5 GiB goes out in calls of at most 1 GiB, 1 GiB and 0.5 GiB.
int BufferedFile::writeAll(Handle handle, const char *data, std::size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        // The minimum is taken before the cast: 4 GiB cast straight to a 32-bit DWORD would become
        // 0.
        if (!WriteFile(handleOf(handle), data, static_cast<DWORD>(std::min(size, kMaxCall)), &written, nullptr))
            return static_cast<int>(GetLastError());
        // A call that succeeds without progress would otherwise repeat forever.
        if (written == 0)
            return ERROR_DISK_FULL;
        data += written;
        size -= written;
    }
    return 0;
}

// Makes a single call, so `got` may be less than `size`; for a nonzero `size` on a disk file, 0
// returned with `got` 0 means the end of the file.
int BufferedFile::readSome(Handle handle, char *data, std::size_t size, std::size_t &got)
{
    DWORD n = 0;
    const BOOL ok = ReadFile(handleOf(handle), data, static_cast<DWORD>(std::min(size, kMaxCall)), &n, nullptr);
    got = ok ? n : 0;
    return ok ? 0 : static_cast<int>(GetLastError());
}

int BufferedFile::seekStart(Handle handle)
{
    return SetFilePointerEx(handleOf(handle), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ? 0
                                                                                   : static_cast<int>(GetLastError());
}

int BufferedFile::closeHandle(Handle handle)
{
    return CloseHandle(handleOf(handle)) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace qm::platform
