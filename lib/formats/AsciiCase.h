// Quillmark — ASCII-only case: names compared with A-Z folded (as the stores match keys and the
// search matches extensions), and A-Z upper-cased, every other character left as it is.
#pragma once

#include <string>
#include <string_view>

namespace qm::platform {

namespace detail {
template <class Char>
constexpr Char asciiLower(Char c)
{
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
constexpr bool equalsAsciiNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}
}  // namespace detail

template <class Char>
constexpr Char asciiUpper(Char c)
{
    return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

inline void toAsciiUpper(std::string &s)
{
    for (char &c : s)
        c = asciiUpper(c);
}

// Only A-Z are folded; in UTF-8 every byte of a multi-byte sequence is >= 0x80, so folding bytes
// is safe there too.
constexpr bool equalsAsciiNoCase(std::string_view a, std::string_view b)
{
    return detail::equalsAsciiNoCase(a, b);
}
constexpr bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b)
{
    return detail::equalsAsciiNoCase(a, b);
}
constexpr bool startsWithAsciiNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}
constexpr bool startsWithAsciiNoCase(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && equalsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace qm::platform
