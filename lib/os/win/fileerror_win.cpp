// Quillmark — the system's texts for a Windows error code: FormatMessageW, in English and in
// Japanese.
#include "os/FileError.h"

#include "os/win/WideText.h"

#include <windows.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace qm::platform {

namespace {
// Turns a Windows error code into UTF-8 text for people or into the nearest errno value for code.
// Both text functions go through systemMessage, which asks for one language at a time and reports
// a missing or blank text as nullopt, so that the caller can fall back or give up. The errno
// mapping is a separate table that needs no system call. Nothing is kept between calls, so their
// order does not matter.
struct LocalFreer {
    void operator()(wchar_t *p) const { LocalFree(p); }
};

// The message of the code in that language, without its line end and final full stop; nullopt
// when the system has none in that language.
std::optional<std::wstring> systemMessage(int code, LANGID language)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer to its own buffer here,
    // hence the cast of &raw below; that buffer must be released with LocalFree.
    wchar_t *raw = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), language,
                       reinterpret_cast<wchar_t *>(&raw), 0, nullptr);
    // Takes ownership before the checks, so each return below frees the buffer; a null pointer is
    // not passed to the deleter.
    const std::unique_ptr<wchar_t, LocalFreer> owned(raw);
    if (length == 0 || !raw)
        return std::nullopt;
    std::wstring text(raw, length);
    // "Access is denied.\r\n" becomes "Access is denied"; U+3002 is the Japanese full stop.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.' || text.back() == L'\x3002'))
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    return text;
}

// True when the text holds kana or kanji.
bool looksJapanese(std::wstring_view text)
{
    // One character in the range is enough, so a message that mixes in Latin words still passes.
    for (const wchar_t c : text)
        if (c >= 0x3040 && c <= 0x9FFF)
            return true;
    return false;
}
}  // namespace

std::string systemErrorText(int errnum)
{
    if (const auto text = systemMessage(errnum, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)))
        return wideToUtf8(*text);
    // This language identifier is 0, which lets FormatMessageW go through its own order of default
    // languages.
    if (const auto text = systemMessage(errnum, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)))
        return wideToUtf8(*text);
    return "system error " + std::to_string(errnum);
}

int outOfMemoryError()
{
    return ERROR_NOT_ENOUGH_MEMORY;
}

int errnoOfSystemError(int errnum)
{
    // Several Windows codes share one errno, so the mapping cannot be reversed; 0 means no
    // counterpart.
    switch (errnum) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_BAD_EXE_FORMAT:
        return ENOEXEC;
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
        return ENODEV;
    case ERROR_SEM_TIMEOUT:
        return ETIMEDOUT;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    default:
        return 0;
    }
}

std::optional<std::string> japaneseSystemMessage(int errnum)
{
    // Zero is success, and a negative value would turn into a huge DWORD in systemMessage.
    if (errnum <= 0)
        return std::nullopt;
    const auto text = systemMessage(errnum, MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
    if (!text || !looksJapanese(*text))
        return std::nullopt;
    return wideToUtf8(*text);
}

}  // namespace qm::platform
