// Quillmark — what the fuzz targets share: failing with a message, text from the input bytes.
#pragma once

#include "formats/Utf8.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qm::fuzz {

// A broken property: print it and abort, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "property failed: %s\n%s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define QM_FUZZ_CHECK(cond, ...)                                    \
    do {                                                            \
        if (!(cond))                                                \
            ::qm::fuzz::fail(#cond __VA_OPT__(, ) __VA_ARGS__);     \
    } while (false)

inline std::string_view bytesOf(const std::uint8_t *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

inline QString textOf(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// One field of the parameters: UTF-8, or raw UTF-16 units (stray surrogates and all) after 0xFD.
inline std::u16string textField(std::string_view bytes)
{
    if (bytes.empty() || std::uint8_t(bytes.front()) != 0xFD)
        return platform::utf8ToUtf16(bytes);
    std::u16string text;
    for (std::size_t i = 1; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8)));
    return text;
}

inline std::string show16(std::u16string_view text)
{
    return '"' + platform::utf16ToUtf8(text) + '"';
}

inline std::string show(const QString &text)
{
    return '"' + text.toStdString() + '"';
}

}  // namespace qm::fuzz
