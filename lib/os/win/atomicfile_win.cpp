// Quillmark — a file put in place of its target whole, on Windows. The target's folder is held
// open (it cannot be moved or removed meanwhile); a private folder, the user's alone, is made in
// it through that handle and held open too; the file is made in the private folder. commit()
// renames the file by its handle into the held folder over the target. From the start to the
// rename, names in the target's folder are looked up only relative to the held handle
// (NtCreateFile with a root directory), so a folder or junction put in its place meanwhile
// changes nothing.
#include "os/AtomicFile.h"

#include "os/FileError.h"
#include "os/win/LongPath.h"
#include "os/win/ReplaceFailure.h"

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::platform {

namespace {

namespace fs = std::filesystem;

// The attributes of the target that its replacement keeps (read-only as the permission bits are
// kept elsewhere: a read-only report replaced on purpose stays read-only).
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_READONLY;
// What a replace by ReplaceFileW gives the file of its target's attributes beforehand, for systems
// whose ReplaceFileW does not; a new target gets the archive bit, as a file made in its place does.
constexpr DWORD kIdentityAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr std::intptr_t kNone = -1;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

void closeHeld(std::intptr_t &handle)
{
    if (handle != kNone)
        CloseHandle(handleOf(handle));
    handle = kNone;
}

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
// A handle closed on every way out; null when nothing was opened.
using Owned = std::unique_ptr<void, HandleCloser>;

[[noreturn]] void fail(const fs::path &file, DWORD error, FileOp op = FileOp::Write)
{
    throw FileError(op, file, static_cast<int>(error));
}

// Opens or makes `name` in the folder held by `folder`: the folder's own path is not looked up
// again. Null and `error` (a Windows error code) on failure.
Owned openAt(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
             ULONG options, DWORD &error, PSECURITY_DESCRIPTOR security = nullptr,
             ULONG attributes = FILE_ATTRIBUTE_NORMAL)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t *>(name.data());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, security);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                                         disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        error = RtlNtStatusToDosError(status);
        return nullptr;
    }
    return Owned(h);
}

bool alreadyThere(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// True when both handles are one file.
bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y)
           && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh
           && x.nFileIndexLow == y.nFileIndexLow;
}

// True when the system opens `path` as a device: NUL, CON, COM1 and the other reserved names in
// any folder, "\\.\" paths, and "\\?\" paths that are not on a drive or a share.
bool namesDevice(const std::wstring &path)
{
    if (path.starts_with(L"\\\\.\\") || path.starts_with(L"//./"))
        return true;
    if (path.starts_with(L"\\\\?\\")) {
        const std::wstring_view rest = std::wstring_view(path).substr(4);
        const bool drive = rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\';
        const bool share = rest.size() >= 4 && _wcsnicmp(rest.data(), L"UNC\\", 4) == 0;
        return !drive && !share;
    }
    const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(need, L'\0');
    const DWORD n = need ? GetFullPathNameW(path.c_str(), need, full.data(), nullptr) : 0;
    return n > 0 && n < need && full.starts_with(L"\\\\.\\");
}

// The target's folder (the long form, a root with its "\") and its name in it.
std::pair<std::wstring, std::wstring> splitTarget(const fs::path &target)
{
    if (namesDevice(target.native()))
        throw FileError(FileOp::Write, target, kNotRegularFile);
    const std::wstring full = longPath(target.native());
    const std::size_t cut = full.rfind(L'\\');
    std::wstring name = full.substr(cut + 1);
    std::wstring folder = full.substr(0, cut);
    if (name.empty() || cut < 4)  // a root
        throw FileError(FileOp::Write, target, kNotRegularFile);
    const bool driveRoot = folder.size() == 6 && folder[5] == L':';  // "\\?\C:"
    const bool shareRoot = folder.starts_with(L"\\\\?\\UNC\\") && std::count(folder.begin(), folder.end(), L'\\') == 5;
    if (driveRoot || shareRoot)
        folder += L'\\';
    return {std::move(folder), std::move(name)};
}

// Holds a folder open so that it cannot be moved or removed (no FILE_SHARE_DELETE), with the
// rights to make a file or folder in it. Throws FileError naming `shown`.
Owned holdFolder(const std::wstring &folder, const fs::path &shown)
{
    const HANDLE h = CreateFileW(folder.c_str(),
                                 FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY
                                     | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        fail(shown, error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
    }
    Owned held(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        fail(shown, ERROR_PATH_NOT_FOUND);
    return held;
}

// The target as it is now, in its held folder, its link (when it is one) not followed.
struct Target {
    Owned handle;  // null: there is none
    DWORD attributes = 0;
};

// Refuses a target that is not replaced: a folder (a junction, a link to a folder), a device, a
// reparse point that leads elsewhere but is no symbolic link (other reparse points, such as a
// file kept in the cloud, are files), and a read-only file unless `replaceReadOnly`.
Target lookAtTarget(HANDLE folder, const std::wstring &name, const fs::path &target, bool replaceReadOnly)
{
    DWORD error = 0;
    Target t;
    t.handle = openAt(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN,
                      FILE_OPEN_REPARSE_POINT, error);
    if (!t.handle) {
        // No write access to the attributes (another's file) still shows what it is.
        t.handle = openAt(folder, name, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN,
                          FILE_OPEN_REPARSE_POINT, error);
        if (!t.handle) {
            if (error == ERROR_FILE_NOT_FOUND)
                return t;
            fail(target, error);
        }
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (GetFileType(t.handle.get()) != FILE_TYPE_DISK)
        throw FileError(FileOp::Write, target, kNotRegularFile);
    if (!GetFileInformationByHandleEx(t.handle.get(), FileAttributeTagInfo, &info, sizeof info))
        fail(target, GetLastError());
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw FileError(FileOp::Write, target, kNotRegularFile);
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && info.ReparseTag != IO_REPARSE_TAG_SYMLINK
        && IsReparseTagNameSurrogate(info.ReparseTag))
        throw FileError(FileOp::Write, target, kNotRegularFile);
    // Windows does not rename a file over a read-only one (wine does): refused alike on both.
    if ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) && !replaceReadOnly)
        fail(target, ERROR_ACCESS_DENIED);
    t.attributes = info.FileAttributes;
    return t;
}

bool setAttributes(HANDLE h, DWORD attributes)
{
    FILE_BASIC_INFO basic{};  // times 0: unchanged
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// A security descriptor that gives the current user alone full access to a folder and, inherited,
// to what is made in it.
class UserOnly {
public:
    // 0, or the Windows error code.
    DWORD make()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return GetLastError();
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        m_user.resize(size);
        const bool got = size && GetTokenInformation(token, TokenUser, m_user.data(), size, &size);
        const DWORD tokenError = GetLastError();
        CloseHandle(token);
        if (!got)
            return tokenError;
        const PSID sid = reinterpret_cast<TOKEN_USER *>(m_user.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        m_acl.resize(aclSize);
        const PACL acl = reinterpret_cast<PACL>(m_acl.data());
        if (!InitializeAcl(acl, aclSize, ACL_REVISION)
            || !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid)
            || !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION)
            || !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE)
            || !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return GetLastError();
        return 0;
    }
    PSECURITY_DESCRIPTOR get() { return &m_descriptor; }

private:
    std::vector<std::uint64_t> m_user;  // a TOKEN_USER, aligned
    std::vector<std::uint64_t> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};

public:
    UserOnly() = default;
    UserOnly(const UserOnly &) = delete;
    UserOnly &operator=(const UserOnly &) = delete;
};

// Six letters and digits that differ from call to call.
std::wstring uniqueSuffix()
{
    static std::atomic<std::uint64_t> counter{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    std::uint64_t x = std::uint64_t(now.QuadPart) ^ (std::uint64_t(GetCurrentProcessId()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ULL);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    static constexpr wchar_t kDigits[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring text;
    for (int i = 0; i < 6; ++i, x /= 36)
        text += kDigits[x % 36];
    return text;
}

// The DACL that the file takes at commit: the replaced target's own, or, for a new target, what
// the folder passes on to new files.
class Access {
public:
    void takeFrom(HANDLE target)
    {
        PACL dacl = nullptr;
        if (GetSecurityInfo(target, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &m_descriptor)
            != ERROR_SUCCESS) {
            m_descriptor = nullptr;
            return;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(m_descriptor, &control, &revision);
        m_dacl = dacl;
        m_protected = control & SE_DACL_PROTECTED;
    }
    // The file, once in the target's place (the inherited entries are the new folder's).
    void giveTo(HANDLE file) const
    {
        ACL empty;
        InitializeAcl(&empty, sizeof empty, ACL_REVISION);
        SetSecurityInfo(file, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION
                            | (m_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
                        nullptr, nullptr, m_dacl ? m_dacl : &empty, nullptr);
    }
    ~Access()
    {
        if (m_descriptor)
            LocalFree(m_descriptor);
    }
    Access() = default;
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    PACL m_dacl = nullptr;
    bool m_protected = false;
};

// Renames the file of `file` to `name` in the folder of `folder`, over what is there.
DWORD renameInto(HANDLE file, HANDLE folder, const std::wstring &name)
{
    std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t)) / 8 + 1);
    auto *info = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size() * 8),
                                                 FileRenameInformation);
    return status < 0 ? RtlNtStatusToDosError(status) : 0;
}

// The names in the folder held by `folder`, "." and ".." left out.
std::vector<std::wstring> namesIn(HANDLE folder)
{
    std::vector<std::wstring> names;
    alignas(8) unsigned char buffer[4096];
    for (auto kind = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer); kind = FileIdBothDirectoryInfo) {
        for (std::size_t at = 0;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buffer + at);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(std::move(name));
            if (!entry->NextEntryOffset)
                break;
            at += entry->NextEntryOffset;
        }
    }
    return names;
}

// Removes the private folder `name` in the held folder `folder` when it is empty (a scratch file
// still open would be in it); `held` is its handle, given up for that (it keeps others from
// removing it, and so from us too). False, with the folder held again, when it stays.
bool removePrivateFolder(HANDLE folder, const std::wstring &name, Owned &held)
{
    if (!held)
        return true;
    if (!namesIn(held.get()).empty())
        return false;
    held.reset();
    DWORD error = 0;
    Owned h = openAt(folder, name, DELETE | FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                     FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, error);
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!h || SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone))
        return true;
    held = std::move(h);
    return false;
}

// The private folder made in the held folder `folder` (its path `folderPath`), held open, and
// the file `name` in it, held for its identity only.
struct Private {
    Owned folder;
    fs::path folderPath;
    Owned file;
};

Private makePrivate(HANDLE folder, const std::wstring &folderPath, const std::wstring &name, const fs::path &shown)
{
    UserOnly own;
    if (const DWORD error = own.make())
        fail(shown, error);
    Private p;
    for (int attempt = 0;; ++attempt) {
        const std::wstring privateName = L".quillmark-" + uniqueSuffix();
        DWORD error = 0;
        // Without FILE_SHARE_DELETE: nobody else may move or remove it meanwhile.
        p.folder = openAt(folder, privateName,
                          FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                          error, own.get());
        if (p.folder) {
            p.folderPath = folderPath.back() == L'\\' ? folderPath + privateName : folderPath + L"\\" + privateName;
            break;
        }
        if (!alreadyThere(error) || attempt == 100)
            fail(shown, error);
    }
    DWORD error = 0;
    // No access that would keep a writer from opening it by name.
    p.file = openAt(p.folder.get(), name, FILE_READ_ATTRIBUTES, kShareAll, FILE_CREATE,
                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, error);
    if (!p.file) {
        removePrivateFolder(folder, p.folderPath.filename().native(), p.folder);
        fail(shown, error);
    }
    return p;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, const Options &options)
    : m_target(std::move(target)), m_options(options)
{
    const auto [folder, name] = splitTarget(m_target);
    Owned held = holdFolder(folder, m_target);
    lookAtTarget(held.get(), name, m_target, m_options.replaceReadOnly);
    Private p = makePrivate(held.get(), folder, name, m_target);
    m_folder = reinterpret_cast<std::intptr_t>(held.release());
    m_private = reinterpret_cast<std::intptr_t>(p.folder.release());
    m_file = reinterpret_cast<std::intptr_t>(p.file.release());
    m_privateFolder = m_scratchFolder = p.folderPath;
    m_path = m_privateFolder / name;
}

AtomicFile::AtomicFile(Unplaced, std::filesystem::path folder)
{
    const std::wstring path = longPath(folder.native());
    Owned held = holdFolder(path, folder);
    const std::wstring name = L"quillmark-output";
    Private p = makePrivate(held.get(), path, name, folder);
    m_folder = reinterpret_cast<std::intptr_t>(held.release());
    m_private = reinterpret_cast<std::intptr_t>(p.folder.release());
    m_file = reinterpret_cast<std::intptr_t>(p.file.release());
    m_privateFolder = m_scratchFolder = p.folderPath;
    m_path = m_privateFolder / name;
}

AtomicFile::~AtomicFile()
{
    closeHeld(m_file);
    if (m_private != kNone) {
        // What is left in the private folder is ours: the file unless committed, a writer's
        // temporary files.
        for (const std::wstring &name : namesIn(handleOf(m_private))) {
            DWORD ignored = 0;
            openAt(handleOf(m_private), name, DELETE, kShareAll, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_DELETE_ON_CLOSE, ignored);
        }
        Owned privateFolder(handleOf(m_private));
        m_private = kNone;
        removePrivateFolder(handleOf(m_folder), m_privateFolder.filename().native(), privateFolder);
    }
    closeHeld(m_folder);
}

BufferedFile AtomicFile::scratch() const
{
    const fs::path shown = m_target.empty() ? m_privateFolder.parent_path() : m_target;
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const std::wstring name = L"scratch-" + std::to_wstring(counter++) + L".tmp";
        DWORD error = 0;
        // Deleted when closed, also when the process ends.
        Owned h = openAt(handleOf(m_private), name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, error, nullptr, FILE_ATTRIBUTE_TEMPORARY);
        if (h)
            return BufferedFile::adopt(reinterpret_cast<std::intptr_t>(h.release()), shown);
        if (!alreadyThere(error))
            fail(shown, error);
    }
}

void AtomicFile::commit()
{
    if (m_committed)
        return;
    if (m_target.empty())
        throw std::logic_error("a file that is only copied out is not put in place");
    const std::wstring name = m_path.filename().native();
    DWORD error = 0;
    // No writer may change it from here on (FILE_SHARE_READ alone).
    Owned file = openAt(handleOf(m_private), name,
                        DELETE | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, error);
    if (!file)
        fail(m_target, error);
    if (!sameFile(file.get(), handleOf(m_file)))
        throw FileError(FileOp::Write, m_target, kReplacedMeanwhile);
    if (!FlushFileBuffers(file.get()))
        fail(m_target, GetLastError());
    // The file is no longer held; the private folder goes unless a scratch file is still open in
    // it, and then at the end.
    auto leavePrivateFolder = [&] {
        closeHeld(m_file);
        Owned privateFolder(handleOf(m_private));
        m_private = kNone;
        removePrivateFolder(handleOf(m_folder), m_privateFolder.filename().native(), privateFolder);
        m_private = privateFolder ? reinterpret_cast<std::intptr_t>(privateFolder.release()) : kNone;
    };

    Access access;
    DWORD kept = 0;
    bool clearedReadOnly = false;
    {
        Target now = lookAtTarget(handleOf(m_folder), name, m_target, m_options.replaceReadOnly);
        if (m_options.keepIdentity && now.handle) {
            // By name from here on, as ReplaceFileW takes names; neither file may be held.
            setAttributes(file.get(), now.attributes & kIdentityAttributes);
            now.handle.reset();
            file.reset();
            const ReplaceOutcome outcome = replaceKeepingIdentity(m_path, m_privateFolder.parent_path() / name);
            if (outcome.replacementKept)
                closeHeld(m_private);  // the private folder stays, with the only copy of the content
            if (outcome.error)
                fail(m_target, outcome.error);
            m_committed = true;
            leavePrivateFolder();
            return;
        }
        if (now.handle)
            access.takeFrom(now.handle.get());
        kept = now.handle || !m_options.keepIdentity ? now.attributes & kKeptAttributes : FILE_ATTRIBUTE_ARCHIVE;
        if (!setAttributes(file.get(), kept))
            fail(m_target, GetLastError());
        if (now.attributes & FILE_ATTRIBUTE_READONLY) {
            if (!setAttributes(now.handle.get(), now.attributes & ~FILE_ATTRIBUTE_READONLY))
                fail(m_target, GetLastError());
            clearedReadOnly = true;
        }
    }
    if (const DWORD renameError = renameInto(file.get(), handleOf(m_folder), name)) {
        setAttributes(file.get(), 0);  // a read-only file would not be removed
        if (clearedReadOnly) {
            DWORD ignored = 0;
            if (const Owned old = openAt(handleOf(m_folder), name, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                         kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, ignored)) {
                FILE_BASIC_INFO basic{};
                if (GetFileInformationByHandleEx(old.get(), FileBasicInfo, &basic, sizeof basic))
                    setAttributes(old.get(), basic.FileAttributes | FILE_ATTRIBUTE_READONLY);
            }
        }
        fail(m_target, renameError);
    }
    m_committed = true;
    // Best effort: where the system cannot, the file keeps the private folder's access, the
    // user's alone. Wine derives the file's mode from it, and with it the read-only attribute:
    // the attributes are given again.
    access.giveTo(file.get());
    setAttributes(file.get(), kept);
    // The name now leads to this file, unless somebody swapped it at once.
    const Owned placed = openAt(handleOf(m_folder), name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                FILE_OPEN_REPARSE_POINT, error);
    const bool ours = placed && sameFile(placed.get(), file.get());
    leavePrivateFolder();
    if (!ours)
        throw FileError(FileOp::Write, m_target, kReplacedMeanwhile);
}

void AtomicFile::copyToStandardOutput()
{
    const fs::path out = L"-";
    DWORD error = 0;
    const Owned file = openAt(handleOf(m_private), m_path.filename().native(), GENERIC_READ, FILE_SHARE_READ,
                              FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, error);
    if (!file)
        fail(m_path, error, FileOp::Read);
    if (!sameFile(file.get(), handleOf(m_file)))
        throw FileError(FileOp::Read, m_path, kReplacedMeanwhile);
    std::fflush(stdout);
    const HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    if (standardOutput == INVALID_HANDLE_VALUE || !standardOutput)
        fail(out, standardOutput ? GetLastError() : ERROR_INVALID_HANDLE);
    std::vector<char> buffer(std::size_t(1) << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), DWORD(buffer.size()), &got, nullptr))
            fail(m_path, GetLastError(), FileOp::Read);
        if (got == 0)
            return;
        for (DWORD at = 0; at < got;) {
            DWORD written = 0;
            if (!WriteFile(standardOutput, buffer.data() + at, got - at, &written, nullptr))
                fail(out, GetLastError());
            if (written == 0)
                fail(out, ERROR_DISK_FULL);
            at += written;
        }
    }
}

}  // namespace qm::platform
