// Quillmark — starting programs on Windows: the search of PATH for the name with an extension of
// PATHEXT, never in the current folder.
#include "os/Process.h"

#include "formats/Utf8.h"
#include "os/win/WideText.h"

#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

namespace qm::platform {

namespace {

// The variable's value; empty when it is not set.
std::wstring environment(const wchar_t *variable)
{
    std::wstring value(GetEnvironmentVariableW(variable, nullptr, 0), L'\0');
    value.resize(GetEnvironmentVariableW(variable, value.data(), DWORD(value.size())));
    return value;
}

// The entries of a list separated by ';', each without the quotes around it; empty ones left out.
std::vector<std::wstring> splitList(const std::wstring &list)
{
    std::vector<std::wstring> parts;
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t end = list.find(L';', begin);
        if (end == std::wstring::npos)
            end = list.size();
        std::wstring part = list.substr(begin, end - begin);
        if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"')
            part = part.substr(1, part.size() - 2);
        if (!part.empty())
            parts.push_back(std::move(part));
        begin = end + 1;
    }
    return parts;
}

}  // namespace

std::filesystem::path findProgramOnPath(const std::string &name)
{
    std::vector<std::wstring> extensions = splitList(environment(L"PATHEXT"));
    if (extensions.empty())
        extensions = {L".COM", L".EXE", L".BAT", L".CMD"};
    const std::wstring program = wideText(utf8ToUtf16(name));
    for (const std::wstring &dir : splitList(environment(L"PATH"))) {
        const std::filesystem::path folder(dir);
        // Relative entries (the current folder) are not searched: the program must not depend on it.
        if (!folder.is_absolute())
            continue;
        std::vector<std::wstring> names;
        // A name that already ends in a program extension is tried as it is first.
        const std::wstring given = std::filesystem::path(program).extension().wstring();
        for (const std::wstring &extension : extensions)
            if (!given.empty() && _wcsicmp(given.c_str(), extension.c_str()) == 0)
                names.push_back(program);
        for (const std::wstring &extension : extensions)
            names.push_back(program + extension);
        for (const std::wstring &file : names) {
            const std::filesystem::path candidate = folder / file;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error))
                return candidate;
        }
    }
    return {};
}

}  // namespace qm::platform
