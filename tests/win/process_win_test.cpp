// Quillmark — the search of PATH on Windows: PATHEXT, quoted entries, and relative entries left out,
// against real files in a temp folder.
#include "os/Process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

using namespace qm::platform;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t *name, const std::wstring &value) : m_name(name)
    {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        m_had = size > 0;
        m_old.resize(size);
        if (m_had)
            m_old.resize(GetEnvironmentVariableW(name, m_old.data(), size));
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnv() { SetEnvironmentVariableW(m_name, m_had ? m_old.c_str() : nullptr); }

private:
    const wchar_t *m_name;
    std::wstring m_old;
    bool m_had = false;
};

}  // namespace

TEST(FindProgramOnPath, TakesNamesWithAProgramExtensionFromAbsoluteFolders)
{
    // The system's own command interpreter, by its name with and without extension.
    for (const char *name : {"cmd", "CMD.EXE", "cmd.exe"}) {
        const std::filesystem::path found = findProgramOnPath(name);
        EXPECT_EQ(_wcsicmp(found.filename().c_str(), L"cmd.exe"), 0) << name << " gave " << found.string();
        EXPECT_TRUE(found.is_absolute()) << found.string();
    }
    EXPECT_TRUE(findProgramOnPath("quillmark-no-such-program").empty());

    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quillmark-path-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder / "sub", error);
    for (const char *file : {"plain", "helper.cmd", "sub/inner.cmd"})
        std::ofstream(folder / file) << "@exit /b 0\n";
    {
        const ScopedEnv path(L"PATH", L"sub;\"" + folder.wstring() + L"\"");
        const ScopedEnv pathext(L"PATHEXT", L".COM;.CMD");
        const std::filesystem::path current = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        const std::filesystem::path helper = findProgramOnPath("helper");  // from a quoted PATH entry
        EXPECT_EQ(_wcsicmp(helper.c_str(), (folder / "helper.cmd").c_str()), 0) << helper.string();
        EXPECT_TRUE(findProgramOnPath("plain").empty());                 // no program extension
        EXPECT_TRUE(findProgramOnPath("inner").empty());                 // only in a relative entry
        std::filesystem::current_path(current);
    }
    std::filesystem::remove_all(folder, error);
}
