// Quillmark — the system's texts for an errno value: strerror, and strerror_l with a Japanese
// locale.
#include "os/FileError.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace qm::platform {

namespace {
// True when the UTF-8 text holds kana or kanji (U+3040 to U+9FFF: lead bytes E3 to E9).
bool looksJapanese(const std::string &text)
{
    for (const unsigned char c : text)
        if (c >= 0xE3 && c <= 0xE9)
            return true;
    return false;
}
}  // namespace

std::string systemErrorText(int errnum)
{
    return std::strerror(errnum);
}

int outOfMemoryError()
{
    return ENOMEM;
}

int errnoOfSystemError(int errnum)
{
    return errnum;
}

std::optional<std::string> japaneseSystemMessage(int errnum)
{
    if (errnum <= 0)
        return std::nullopt;
    static const locale_t japanese = [] {
        for (const char *name : {"ja_JP.UTF-8", "ja_JP.utf8"}) {
            if (const locale_t loc = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, name, nullptr))
                return loc;
        }
        return locale_t{};
    }();
    if (!japanese)
        return std::nullopt;
    // Without the C library's Japanese messages (or with LANGUAGE naming another language)
    // strerror_l gives a text that is not Japanese.
    std::string text = strerror_l(errnum, japanese);
    if (!looksJapanese(text))
        return std::nullopt;
    return text;
}

}  // namespace qm::platform
