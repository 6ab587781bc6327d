// Quillmark — paths and hidden names on Windows: "\" between names, a drive root held
// as "C:", the path bytes of the layers above are UTF-8; the "\\?\" form of a path for the W
// functions at any length.
#include "os/PathRules.h"

#include "os/win/LongPath.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace qm::platform {

namespace {

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool isDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the root of an absolute path: "C:\" 3, "\\server\share\" up to its last
// separator; 0 for any other path.
std::size_t absoluteRootLength(std::wstring_view path)
{
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return 3;
    if (!path.starts_with(L"\\\\") || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\"))
        return 0;
    const std::size_t server = path.find(L'\\', 2);
    const std::size_t share = server == std::wstring_view::npos ? server : path.find(L'\\', server + 1);
    return share == std::wstring_view::npos ? 0 : share + 1;
}

// The end of the next component of `path` from `from`: the next separator or the end.
std::size_t componentEnd(std::string_view path, std::size_t from)
{
    while (from < path.size() && !isSeparator(path[from]))
        ++from;
    return from;
}

}  // namespace

std::wstring longPath(std::wstring path)
{
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    if (path.starts_with(L"\\\\?\\"))
        return path;
    if (path.size() == 2 && path[1] == L':')
        path += L'\\';
    std::size_t root = absoluteRootLength(path);
    if (root == 0) {
        // A relative path, or a device path: resolved as the system resolves it.
        const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        std::wstring full(need, L'\0');
        const DWORD n = need ? GetFullPathNameW(path.c_str(), need, full.data(), nullptr) : 0;
        if (n > 0 && n < need) {
            full.resize(n);
            path = std::move(full);
        }
        root = absoluteRootLength(path);
        if (root == 0)  // a device path ("\\.\C:\x"), or one the system could not resolve
            return path.starts_with(L"\\\\.\\") ? L"\\\\?\\" + path.substr(4) : path;
    }
    // "." and ".." and doubled separators are resolved here rather than by the system, which would
    // also cut the dots and blanks that end a name, and names may end so.
    std::wstring clean = path.substr(0, root);
    std::wstring_view rest = std::wstring_view(path).substr(root);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(L'\\'), rest.size());
        const std::wstring_view name = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (name.empty() || name == L".")
            continue;
        if (name == L"..") {
            const std::size_t cut = clean.size() > root ? clean.rfind(L'\\', clean.size() - 2) : std::wstring::npos;
            if (cut != std::wstring::npos && cut + 1 >= root)
                clean.resize(cut + 1);
            continue;
        }
        clean.append(name);
        clean += L'\\';
    }
    if (clean.size() > root)
        clean.pop_back();
    if (clean.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + clean.substr(2);
    return L"\\\\?\\" + clean;
}

char pathSeparator()
{
    return '\\';
}

std::size_t rootLength(std::string_view path)
{
    if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':')
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;  // "C:\" or the bare drive "C:"
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // "\\?\C:\" and "\\?\UNC\server\share\", or a share "\\server\share\".
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isSeparator(path[3])) {
            const std::string_view rest = path.substr(4);
            if (rest.size() >= 3 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc")
                && (rest.size() == 3 || isSeparator(rest[3]))) {
                std::size_t end = componentEnd(path, componentEnd(path, 8) + 1);
                return end < path.size() ? end + 1 : path.size();
            }
            return 4 + rootLength(rest);
        }
        const std::size_t server = componentEnd(path, 2);
        if (server == path.size())
            return path.size();
        const std::size_t share = componentEnd(path, server + 1);
        return share < path.size() ? share + 1 : path.size();
    }
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;  // the current drive's root
}

bool isRoot(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    const std::string_view bytes(reinterpret_cast<const char *>(text.data()), text.size());
    return !bytes.empty() && rootLength(bytes) == bytes.size();
}

std::filesystem::path mainRoot()
{
    // The drive that holds Windows; "C:" when the system does not say.
    wchar_t windows[MAX_PATH + 1];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH + 1);
    if (n >= 2 && n <= MAX_PATH && windows[1] == L':')
        return std::wstring{windows[0], L':'};
    return L"C:";
}

void appendName(std::string &dir, std::string_view name)
{
    if (dir.empty() || !isSeparator(dir.back()))
        dir += '\\';
    dir.append(name);
}

std::filesystem::path defaultFolder()
{
    return mainRoot();
}

bool isHiddenName(std::string_view)
{
    return false;  // hiding is an attribute here, not a name
}

bool isKernelFileSystem(std::string_view)
{
    return false;
}

bool isSystemFolder(const std::filesystem::path &)
{
    return false;
}

}  // namespace qm::platform
