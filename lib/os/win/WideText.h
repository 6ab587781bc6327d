// Quillmark — UTF-16 text handed to and taken from the Windows W functions (wchar_t is 16 bits
// there). Only the *_win.cpp backends include this.
#pragma once

#include "formats/Utf8.h"

#include <string>
#include <string_view>

namespace qm::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the W functions take UTF-16");

inline std::wstring wideText(std::u16string_view text)
{
    return std::wstring(reinterpret_cast<const wchar_t *>(text.data()), text.size());
}

inline std::u16string_view u16View(std::wstring_view text)
{
    return {reinterpret_cast<const char16_t *>(text.data()), text.size()};
}

inline std::string wideToUtf8(std::wstring_view text)
{
    return utf16ToUtf8(u16View(text));
}

}  // namespace qm::platform
