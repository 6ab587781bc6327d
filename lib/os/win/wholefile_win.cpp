// Quillmark — whole-file reads with Windows calls; atomic replaces through AtomicFile (by
// ReplaceFileW, so that the file stays the same one to the system), with the small stores' rules
// for which files they refuse.
#include "os/WholeFile.h"

#include "os/AtomicFile.h"
#include "os/BufferedFile.h"

#include <windows.h>

#include <string>

namespace qm::platform {

namespace {

// Closes a handle on every path out of a function.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE)
    {
        if (valid())
            CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h;
};

// The folders of the path that are missing, created from the top down. 0 or the error.
DWORD createFolders(const std::filesystem::path &folder)
{
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : ERROR_DIRECTORY;
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && folder.has_relative_path())
        if (const DWORD err = createFolders(parent))
            return err;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    return 0;
}

}  // namespace

std::filesystem::path resolveLinks(const std::filesystem::path &file)
{
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return file;
    Handle h(CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid())
        return file;
    std::wstring target(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h.get(), target.data(),
                                                  static_cast<DWORD>(target.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return file;
        if (n < target.size()) {
            target.resize(n);
            return target;
        }
        target.resize(n);
    }
}

namespace {
// readFileBytes without the clean-up of a failure: `cause` is set when the result is not Ok.
ReadStatus readInto(const std::filesystem::path &file, std::string &bytes, int &cause)
{
    // Folders open too (backup semantics), so that they are told apart from a denied file.
    Handle h(CreateFileW(file.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr));
    if (!h.valid()) {
        const DWORD err = GetLastError();
        cause = static_cast<int>(err);
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ReadStatus::Missing
                                                                          : ReadStatus::Unreadable;
    }
    // Devices (CON, NUL, pipes) and folders are no files to read.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        cause = kNotRegularFile;
        return ReadStatus::Unreadable;
    }
    if (!GetFileInformationByHandle(h.get(), &info)) {
        cause = static_cast<int>(GetLastError());
        return ReadStatus::Unreadable;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        cause = kNotRegularFile;
        return ReadStatus::Unreadable;
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > 0 && size < (1ull << 31))
        bytes.reserve(static_cast<std::size_t>(size));
    char buffer[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) {
            cause = static_cast<int>(GetLastError());
            return ReadStatus::Unreadable;
        }
        if (n == 0)
            return ReadStatus::Ok;
        bytes.append(buffer, n);
    }
}
}  // namespace

ReadStatus readFileBytes(const std::filesystem::path &file, std::string &bytes, int *error)
{
    bytes.clear();
    int cause = 0;
    const ReadStatus status = readInto(file, bytes, cause);
    if (status != ReadStatus::Ok) {
        bytes.clear();
        if (error)
            *error = cause;
    }
    return status;
}

void replaceFileAtomically(const std::filesystem::path &file, std::string_view bytes,
                           unsigned /*newFileMode: POSIX only; a new file inherits its folder's
                                      permissions*/,
                           bool createParents)
{
    auto fail = [&](DWORD err) { throw FileError(FileOp::Write, file, static_cast<int>(err)); };
    std::error_code ec;
    std::filesystem::path target = std::filesystem::absolute(file, ec);
    if (ec)
        fail(ERROR_INVALID_NAME);
    target = resolveLinks(target);
    if (createParents)
        if (const DWORD err = createFolders(target.parent_path()))
            fail(err);

    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
            fail(static_cast<DWORD>(kNotRegularFile));
        // Replacing only needs the folder to be writable; a file made read-only must still refuse
        // the write, as an in-place write would.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            fail(ERROR_ACCESS_DENIED);
    } else if (const DWORD err = GetLastError();
               err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
        fail(err);
    }

    try {
        AtomicFile replacement(target, {.keepIdentity = true});
        BufferedFile out = BufferedFile::create(replacement.path());
        out.write(bytes);
        out.close();
        replacement.commit();
    } catch (const FileError &e) {
        fail(static_cast<DWORD>(e.cause()));
    }
}

}  // namespace qm::platform
