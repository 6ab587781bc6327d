// Quillmark — the cells of a sheet: A1-style names read as rectangles, texts made fit for a cell.
#include "workbook/XlsxCells.h"
#include "workbook/ExcelAutomation.h"
#include "workbook/XlsxLimits.h"

#include "formats/Utf8.h"

#include <algorithm>

namespace qm::platform {

namespace {

// A column's name counts in letters, "A" being 1 and "Z" 26, "AA" 27.
constexpr int kLetters = 26;
// The last column, "XFD", has three letters.
constexpr std::size_t kMaxColumnLetters = 3;

// Below this, code points are control characters; up to kAsciiEnd, one UTF-8 byte each.
constexpr char32_t kFirstPrintable = 0x20;
constexpr char32_t kAsciiEnd = 0x80;
// U+FFFE and U+FFFF are no characters of XML: they are written as U+FFFD, the replacement character.
constexpr char32_t kSwappedByteOrderMark = 0xFFFE;
constexpr char32_t kNonCharacter = 0xFFFF;
constexpr char32_t kReplacementCharacter = 0xFFFD;
// "_xHHHH_", the form of an escaped character; it counts this many against the cell's limit, as
// the file stores it.
constexpr std::size_t kEscapeLength = 7;

bool isHex(char16_t ch)
{
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

// Whether the text at `at` has the form of an escape, "_xHHHH_".
bool looksEscaped(std::u16string_view text, std::size_t at)
{
    const std::u16string_view form = text.substr(at, kEscapeLength);
    return form.size() == kEscapeLength && form.front() == u'_' && form[1] == u'x' && form.back() == u'_'
           && std::all_of(form.begin() + 2, form.end() - 1, isHex);
}

// One cell reference: optional "$", 1 to 3 letters, optional "$", a row number.
bool parseCell(std::u16string_view name, int &col, int &row)
{
    std::size_t i = 0;
    if (i < name.size() && name[i] == u'$')
        ++i;
    col = 0;
    const std::size_t letters = i;
    while (i < name.size() && i - letters < kMaxColumnLetters) {
        char16_t ch = name[i];
        if (ch >= u'a' && ch <= u'z')
            ch = char16_t(ch - u'a' + u'A');
        if (ch < u'A' || ch > u'Z')
            break;
        col = col * kLetters + (ch - u'A' + 1);
        ++i;
    }
    if (i == letters || col > kSheetColumns)
        return false;
    if (i < name.size() && name[i] == u'$')
        ++i;
    const std::size_t digits = i;
    long long value = 0;
    while (i < name.size() && name[i] >= u'0' && name[i] <= u'9' && value <= kSheetRows)
        value = value * 10 + (name[i++] - u'0');
    if (i == digits || i != name.size() || value < 1 || value > kSheetRows)
        return false;
    row = static_cast<int>(value);
    return true;
}

}  // namespace

CellRect rangeBetween(std::u16string_view first, std::u16string_view last)
{
    int c0, r0, c1, r1;
    if (!parseCell(first, c0, r0) || !parseCell(last, c1, r1))
        throw ExcelError("bad range " + xlsxText(first) + ':' + xlsxText(last));
    return {std::min(c0, c1) - 1, std::min(r0, r1) - 1, std::max(c0, c1) - 1, std::max(r0, r1) - 1};
}

std::size_t appendXlsxText(std::string &out, std::u16string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t points = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const char16_t unit = text[i];
        // Most names are plain ASCII: one byte, one code point.
        if (unit >= kFirstPrintable && unit < kAsciiEnd && unit != u'_') {
            out += char(unit);
            ++i;
            ++points;
            continue;
        }
        const std::size_t at = i;
        char32_t cp = nextCodePoint(text, i);
        if (cp == kSwappedByteOrderMark || cp == kNonCharacter)
            cp = kReplacementCharacter;
        if (cp < kFirstPrintable && cp != u'\t' && cp != u'\n') {
            out += "_x00";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xF];
            out += '_';
            points += kEscapeLength;
        } else if (cp == u'_' && looksEscaped(text, at)) {
            out += "_x005F_";
            points += kEscapeLength;
        } else {
            appendUtf8(out, cp);
            ++points;
        }
    }
    return points;
}

std::string xlsxText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    appendXlsxText(out, text);
    return out;
}

}  // namespace qm::platform
