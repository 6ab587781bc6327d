// Quillmark — a file put in place of its target whole, on Windows: a new file beside it,
// FlushFileBuffers, MoveFileExW over the target.
#include "platform/PendingFile.h"

#include "platform/FileError.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace qm::platform {

namespace {
// The attributes of the target that its replacement keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
}  // namespace

PendingFile::PendingFile(std::filesystem::path target) : m_target(std::move(target))
{
    const DWORD attributes = GetFileAttributesW(m_target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw FileError(FileOp::Write, m_target, kNotRegularFile);
    // Windows does not move a file over a read-only one (wine does): refused here, before the
    // writing, and alike on both.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw FileError(FileOp::Write, m_target, ERROR_ACCESS_DENIED);
    const std::filesystem::path folder = m_target.parent_path().empty() ? L"." : m_target.parent_path();
    // Not hidden: on Windows a writer that fills it by name with an emptying open (the C
    // library's "w") may not open a hidden file. No leading dot either, which wine reports as hidden.
    static std::atomic<unsigned> counter{0};
    for (;;) {
        m_temp = folder / (L"~" + m_target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-"
                           + std::to_wstring(counter++) + L".tmp");
        const HANDLE h = CreateFileW(m_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            throw FileError(FileOp::Write, m_target, static_cast<int>(GetLastError()));
    }
}

PendingFile::~PendingFile()
{
    if (!m_committed)
        DeleteFileW(m_temp.c_str());
}

void PendingFile::commit()
{
    const HANDLE h = CreateFileW(m_temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw FileError(FileOp::Write, m_target, static_cast<int>(GetLastError()));
    const bool flushed = FlushFileBuffers(h);
    const DWORD flushError = GetLastError();
    CloseHandle(h);
    if (!flushed)
        throw FileError(FileOp::Write, m_target, static_cast<int>(flushError));
    const DWORD attributes = GetFileAttributesW(m_target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKeptAttributes))
        SetFileAttributesW(m_temp.c_str(), attributes & kKeptAttributes);
    if (!MoveFileExW(m_temp.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError(FileOp::Write, m_target, static_cast<int>(GetLastError()));
    m_committed = true;
}

}  // namespace qm::platform
