// Quillmark — Windows test helpers: a fresh temporary folder per test, removed at the end.
#pragma once

#include "os/FileError.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

namespace qm::wintest {

// A new folder under the user's temp folder; removed with everything in it when destroyed.
class TempDir {
public:
    TempDir()
    {
        wchar_t base[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, base);
        const std::filesystem::path root = n ? std::filesystem::path(base) : std::filesystem::path(L"C:\\");
        for (unsigned i = GetCurrentProcessId() * 1000u;; ++i) {
            m_path = root / (L"qmtest" + std::to_wstring(i));
            if (CreateDirectoryW(m_path.c_str(), nullptr))
                break;
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                throw std::runtime_error("cannot create a temporary folder");
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(m_path, ec))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path &name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Wine marks itself with an export of ntdll that Windows does not have.
inline bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

inline void writeBytes(const std::filesystem::path &file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that a write must fail on, and the system's error it must fail with.
struct WriteFailure {
    std::filesystem::path file;
    int cause;
};

// Expects `write(file)` to throw a FileError of a write naming the file, with its cause, for each.
template <class Write>
void expectWriteFailures(Write write, std::initializer_list<WriteFailure> failures)
{
    for (const WriteFailure &f : failures) {
        try {
            write(f.file);
            ADD_FAILURE() << f.file << " was written";
        } catch (const qm::platform::FileError &e) {
            EXPECT_EQ(e.op(), qm::platform::FileOp::Write) << f.file;
            EXPECT_EQ(e.file(), f.file);
            EXPECT_EQ(e.cause(), f.cause) << f.file;
        }
    }
}

}  // namespace qm::wintest
