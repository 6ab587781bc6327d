// Quillmark — sheet names: the format's rules, Excel's case-insensitive comparison, and a name made
// valid and unique.
#include "workbook/SheetName.h"

#include <algorithm>

namespace qm::platform {

namespace {

// The characters Excel refuses in a sheet name.
constexpr std::u16string_view kForbidden = u"[]:*?/\\";
// What a bad character becomes.
constexpr char16_t kReplacement = u'_';
// Excel keeps this name for a sheet of its own (compared case-insensitively).
constexpr std::u16string_view kReserved = u"HISTORY";
// Below this, control characters, which XML cannot hold.
constexpr char16_t kFirstPrintable = 0x20;
// No characters of XML.
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;
constexpr char16_t kNonCharacter = 0xFFFF;
// Surrogates: a high one must be followed by a low one.
constexpr char16_t kHighFirst = 0xD800, kLowFirst = 0xDC00, kSurrogateEnd = 0xE000;
// Full-width forms of ASCII '!' to '~', and how far they sit from their ASCII letters.
constexpr char16_t kFullWidthFirst = 0xFF01, kFullWidthLast = 0xFF5E;
constexpr char16_t kFullWidthOffset = 0xFF01 - 0x21;
// Lower case letters and their distance to upper case, in the blocks folded.
struct CaseBlock {
    char16_t first, last, offset;
};
constexpr CaseBlock kCaseBlocks[] = {
    {u'a', u'z', 0x20},
    {0xE0, 0xFE, 0x20},     // Latin-1 à to þ (÷ at U+F7 is skipped below)
    {0x3B1, 0x3C9, 0x20},   // Greek α to ω (final ς at U+3C2 is mapped to Σ)
    {0x430, 0x44F, 0x20},   // Cyrillic а to я
    {0x450, 0x45F, 0x50},   // Cyrillic ѐ to џ
};
constexpr char16_t kDivisionSign = 0xF7;

bool isHigh(char16_t ch) { return ch >= kHighFirst && ch < kLowFirst; }
bool isLow(char16_t ch) { return ch >= kLowFirst && ch < kSurrogateEnd; }

// Whether the unit at `at` cannot stand in a sheet name.
bool badAt(std::u16string_view name, std::size_t at)
{
    const char16_t ch = name[at];
    if (ch < kFirstPrintable || ch == kSwappedByteOrderMark || ch == kNonCharacter
        || kForbidden.find(ch) != std::u16string_view::npos)
        return true;
    if (isHigh(ch))
        return at + 1 >= name.size() || !isLow(name[at + 1]);
    if (isLow(ch))
        return at == 0 || !isHigh(name[at - 1]);
    return false;
}

// The text cut to `units`, not inside a surrogate pair.
std::u16string_view cut(std::u16string_view text, std::size_t units)
{
    if (text.size() <= units)
        return text;
    if (units > 0 && isHigh(text[units - 1]) && isLow(text[units]))
        --units;
    return text.substr(0, units);
}

void mendEnds(std::u16string &name)
{
    if (!name.empty() && name.front() == u'\'')
        name.front() = kReplacement;
    if (!name.empty() && name.back() == u'\'')
        name.back() = kReplacement;
}

}  // namespace

std::optional<std::string> sheetNameProblem(std::u16string_view name)
{
    if (name.empty())
        return "an empty sheet name";
    if (name.size() > kMaxSheetName)
        return "a sheet name of " + std::to_string(name.size()) + " characters";
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (badAt(name, i))
            return "a sheet name with a character a sheet name cannot hold";
    }
    if (name.front() == u'\'' || name.back() == u'\'')
        return "a sheet name beginning or ending with an apostrophe";
    if (foldSheetName(name) == kReserved)
        return "the reserved sheet name History";
    return std::nullopt;
}

std::u16string foldSheetName(std::u16string_view name)
{
    std::u16string out(name);
    for (char16_t &ch : out) {
        if (ch >= kFullWidthFirst && ch <= kFullWidthLast)
            ch = char16_t(ch - kFullWidthOffset);
        if (ch == 0x3C2)
            ch = 0x3A3;
        for (const CaseBlock &block : kCaseBlocks) {
            if (ch >= block.first && ch <= block.last && ch != kDivisionSign) {
                ch = char16_t(ch - block.offset);
                break;
            }
        }
    }
    return out;
}

bool sameSheetName(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && foldSheetName(a) == foldSheetName(b);
}

std::u16string uniqueSheetName(std::u16string_view wanted, const std::vector<std::u16string> &taken,
                               std::u16string_view fallback)
{
    std::u16string base;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        base += badAt(wanted, i) ? kReplacement : wanted[i];
    if (base.empty())
        base = fallback;
    const auto free = [&](std::u16string_view name) {
        return std::none_of(taken.begin(), taken.end(), [&](const std::u16string &t) { return sameSheetName(t, name); })
               && foldSheetName(name) != kReserved;
    };
    std::u16string name(cut(base, kMaxSheetName));
    mendEnds(name);
    for (int n = 2; !free(name); ++n) {
        const std::u16string suffix = u" (" + [n] {
            std::u16string digits;
            for (const char ch : std::to_string(n))
                digits += char16_t(ch);
            return digits;
        }() + u")";
        name = std::u16string(cut(base, kMaxSheetName - suffix.size()));
        mendEnds(name);
        name += suffix;
    }
    return name;
}

}  // namespace qm::platform
