// Quillmark — the ANSI code page through MultiByteToWideChar / WideCharToMultiByte.
#include "os/AnsiText.h"

#include "formats/TextLines.h"
#include "os/win/WideText.h"

#include <windows.h>

#include <climits>

namespace qm::platform {

namespace {
// The bytes decoded in the code page; nullopt when they are not valid in it.
std::optional<std::wstring> decode(UINT codePage, std::string_view bytes)
{
    // The API reports a length of zero as an error, so empty text is answered here, as valid.
    if (bytes.empty())
        return std::wstring();
    // The API takes the length as an int, so a longer text would not survive the cast below.
    if (bytes.size() > INT_MAX)
        return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    // The first call only measures. The flag makes invalid bytes fail instead of being replaced,
    // which is what lets callers use this as a validity test.
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n) != n)
        return std::nullopt;
    return wide;
}

std::string encodeUtf8(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}
}  // namespace

std::optional<std::string> ansiFileTextToUtf8(std::string_view bytes)
{
    const UINT ansi = GetACP();
    // Bytes that are valid UTF-8 are never reread as ANSI, so plain ASCII and empty text end here
    // too. With code page 1252, "caf" and the byte E9 fail the UTF-8 test and come out ending in
    // C3 A9.
    if (ansi == CP_UTF8 || bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom || decode(CP_UTF8, bytes))
        return std::nullopt;
    const auto wide = decode(ansi, bytes);
    if (!wide)
        return std::nullopt;
    return encodeUtf8(*wide);
}

std::optional<std::string> utf8ToAnsiText(std::string_view text)
{
    const UINT ansi = GetACP();
    const auto wide = decode(CP_UTF8, text);
    if (ansi == CP_UTF8 || !wide)
        return std::nullopt;
    if (wide->empty())
        return std::string();
    const int size = static_cast<int>(wide->size());
    BOOL lossy = FALSE;
    // Without the flag a character missing from the code page could become a lookalike and go
    // unnoticed; with it the default character is used and lossy is set.
    const int n = WideCharToMultiByte(ansi, WC_NO_BEST_FIT_CHARS, wide->data(), size, nullptr, 0,
                                      nullptr, &lossy);
    if (n <= 0 || lossy)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(ansi, WC_NO_BEST_FIT_CHARS, wide->data(), size, out.data(), n,
                            nullptr, &lossy) != n ||
        lossy)
        return std::nullopt;
    return out;
}

// Libraries built with mingw-w64 (libxlsxwriter among them) open files through the ANSI
// functions, which cannot name every folder of a user; the short names can, where the volume has them.
std::optional<std::string> narrowFilePath(const std::filesystem::path &path)
{
    const auto inAnsi = [](const std::wstring &wide) -> std::optional<std::string> {
        const std::string utf8 = wideToUtf8(wide);
        // This case comes first because utf8ToAnsiText gives nullopt when the code page is UTF-8.
        if (GetACP() == CP_UTF8)
            return utf8;
        return utf8ToAnsiText(utf8);
    };
    if (auto name = inAnsi(path.native()))
        return name;
    std::wstring shortName(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetShortPathNameW(path.c_str(), shortName.data(), DWORD(shortName.size()));
        if (n == 0)
            return std::nullopt;
        // On success n leaves out the terminator; when the buffer is too small it is the size
        // needed, terminator included. A short name of 300 characters gives 301 against 260, then
        // 300 against 301, and the loop ends.
        if (n < shortName.size()) {
            shortName.resize(n);
            break;
        }
        shortName.resize(n);
    }
    // Short names may still hold characters the code page lacks, so this can give nullopt as well.
    return inAnsi(shortName);
}

}  // namespace qm::platform
