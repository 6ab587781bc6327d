// Quillmark — the line rules that the INI and the .reg text share: an optional UTF-8 BOM, lines
// ended by LF or CR LF, blanks (space, tab) around the content.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace qm::platform {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

constexpr bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

constexpr std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A physical line of the text.
struct TextLine {
    std::size_t begin = 0;
    std::size_t end = 0;   // without CR LF
    std::size_t next = 0;  // where the next line begins
    bool hasLineEnd = false;
};

// The lines of the text in order, the BOM skipped.
class LineReader {
public:
    explicit LineReader(std::string_view bytes) : m_bytes(bytes)
    {
        if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom)
            m_pos = kUtf8Bom.size();
    }
    bool next(TextLine &line)
    {
        if (m_pos >= m_bytes.size())
            return false;
        const void *lf = std::memchr(m_bytes.data() + m_pos, '\n', m_bytes.size() - m_pos);
        const std::size_t lfPos =
            lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - m_bytes.data())
               : m_bytes.size();
        line.begin = m_pos;
        line.end = lfPos > m_pos && m_bytes[lfPos - 1] == '\r' ? lfPos - 1 : lfPos;
        line.hasLineEnd = lf != nullptr;
        line.next = lf ? lfPos + 1 : m_bytes.size();
        m_pos = line.next;
        return true;
    }
    std::string_view text(const TextLine &line) const
    {
        return m_bytes.substr(line.begin, line.end - line.begin);
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

// The line end the text uses, judged by its first line: CR LF or LF (LF for a text without one).
constexpr std::string_view lineEndOf(std::string_view bytes)
{
    const std::size_t lf = bytes.find('\n');
    return lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r' ? "\r\n" : "\n";
}

// What ends the last line of `head` when it has no line end: a CR already there (which the
// reader drops) only needs its LF, else a second CR would stay on the line and spoil it.
constexpr std::string_view lineEndAfter(std::string_view head, std::string_view eol)
{
    return !head.empty() && head.back() == '\r' ? "\n" : eol;
}

// True when the text holds CR, LF or U+0000, which no line of either file can carry.
constexpr bool hasLineBreakOrNul(std::u16string_view text)
{
    for (const char16_t c : text)
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return true;
    return false;
}

}  // namespace qm::platform
