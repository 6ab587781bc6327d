// Quillmark — INI text with the profile-string rules: one pass over the bytes, linear in size.
#include "formats/ProfileText.h"

#include "formats/AsciiCase.h"
#include "formats/TextLines.h"
#include "formats/Utf8.h"

#include <stdexcept>

namespace qm::platform {

namespace {

// Where [section] key sits in the bytes.
struct Location {
    bool sectionFound = false;
    bool keyFound = false;
    std::size_t keyLineBegin = 0;   // the key's line, without its line end
    std::size_t keyLineEnd = 0;
    std::string_view value;         // the raw value, blanks trimmed, quotes still on
    std::size_t insertAt = 0;       // just after the section's last non-blank line
    bool insertNeedsLineEnd = false;  // that line is the file's last and has no line end
};

// Scans line by line and stops at the key or at the next section header. The offsets and the value
// refer to bytes, not to the names passed in, so the result stays usable as long as bytes does.
Location locate(std::string_view bytes, std::string_view section, std::string_view key)
{
    Location loc;
    LineReader reader(bytes);
    TextLine line;
    bool inSection = false;
    while (reader.next(line)) {
        const std::string_view content = trimBlanks(reader.text(line));
        if (!content.empty() && content.front() == '[') {
            // A line starting with "[" ends the section even when it has no "]".
            if (inSection)
                break;  // only the first section of that name counts
            // The last bracket counts, so "[a]b]" names the section "a]b".
            const std::size_t close = content.rfind(']');
            if (close != std::string_view::npos &&
                equalsAsciiNoCase(trimBlanks(content.substr(1, close - 1)), section)) {
                inSection = true;
                loc.sectionFound = true;
                // A section without any lines takes its first key directly below the header.
                loc.insertAt = line.next;
                loc.insertNeedsLineEnd = !line.hasLineEnd;
            }
        } else if (inSection && !content.empty()) {
            // Moved on by each non-blank line, comments too, so blank lines before the next
            // section stay below an added key.
            loc.insertAt = line.next;
            loc.insertNeedsLineEnd = !line.hasLineEnd;
            const std::size_t eq = content.find('=');
            if (eq != std::string_view::npos &&
                equalsAsciiNoCase(trimBlanks(content.substr(0, eq)), key)) {
                loc.keyFound = true;
                loc.keyLineBegin = line.begin;
                loc.keyLineEnd = line.end;
                loc.value = trimBlanks(content.substr(eq + 1));
                return loc;
            }
        }
    }
    return loc;
}

// The size test keeps a lone quote character from counting as both ends of a pair.
bool wrappedInQuotes(std::string_view v)
{
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.front() == v.back();
}

// Blanks at the ends are refused because locate() trims names before comparing, so such a name
// would never be found again.
void checkName(std::u16string_view name, const char *what)
{
    if (name.empty())
        throw std::invalid_argument(std::string("empty profile ") + what);
    if (name.front() == u' ' || name.front() == u'\t' || name.back() == u' ' ||
        name.back() == u'\t')
        throw std::invalid_argument(std::string("profile ") + what + " with blanks at its ends");
}

// A line break would split the entry into two lines of the file.
void checkLineText(std::u16string_view text, const char *what)
{
    if (hasLineBreakOrNul(text))
        throw std::invalid_argument(std::string("profile ") + what +
                                    " holding a line break or U+0000");
}

}  // namespace

std::optional<std::u16string> profileValue(std::string_view bytes, std::u16string_view section,
                                           std::u16string_view key)
{
    // The converted names are temporaries, gone after this statement; loc holds views into bytes
    // only.
    const Location loc = locate(bytes, utf16ToUtf8(section), utf16ToUtf8(key));
    if (!loc.keyFound)
        return std::nullopt;
    std::string_view value = loc.value;
    if (wrappedInQuotes(value))
        value = value.substr(1, value.size() - 2);
    // Decoding stops at the limit, so a huge value costs no more than the part kept; a
    // character that does not fit whole is left out.
    return utf8ToUtf16(value, kProfileValueMax);
}

std::string profileWithValue(std::string_view bytes, std::u16string_view section,
                             std::u16string_view key, std::u16string_view value)
{
    // The checks run in this order because key.front() below needs a key that is not empty.
    checkName(section, "section");
    checkName(key, "key");
    checkLineText(section, "section");
    checkLineText(key, "key");
    checkLineText(value, "value");
    // Reading ends the key at the first "=", and a line starting with "[" would be taken for a
    // section header.
    if (key.find(u'=') != std::u16string_view::npos || key.front() == u'[')
        throw std::invalid_argument("profile key holding \"=\" or starting with \"[\"");

    const std::string sectionBytes = utf16ToUtf8(section);
    const std::string keyBytes = utf16ToUtf8(key);
    std::string valueBytes = utf16ToUtf8(value);
    const bool blankEnds = !valueBytes.empty() &&
                           (isBlank(valueBytes.front()) || isBlank(valueBytes.back()));
    // Reading strips one pair of quotes, so a value that is itself quoted gets a second pair: "a"
    // is written as ""a"" and read back as "a".
    if (blankEnds || wrappedInQuotes(valueBytes))
        valueBytes = '"' + valueBytes + '"';
    const std::string keyLine = keyBytes + '=' + valueBytes;

    const Location loc = locate(bytes, sectionBytes, keyBytes);
    const std::string_view eol = lineEndOf(bytes);
    std::string out;
    out.reserve(bytes.size() + keyLine.size() + sectionBytes.size() + 8);
    // The old line end lies beyond keyLineEnd and is kept. The line itself is written anew, with
    // the caller's spelling of the key and without its former indentation.
    if (loc.keyFound) {
        out.append(bytes.substr(0, loc.keyLineBegin));
        out.append(keyLine);
        out.append(bytes.substr(loc.keyLineEnd));
    } else if (loc.sectionFound) {
        out.append(bytes.substr(0, loc.insertAt));
        // Without this the new key would be joined to the text of an unfinished last line.
        if (loc.insertNeedsLineEnd)
            out.append(lineEndAfter(bytes.substr(0, loc.insertAt), eol));
        out.append(keyLine);
        out.append(eol);
        out.append(bytes.substr(loc.insertAt));
    } else {
        out.append(bytes);
        // A file holding nothing but a BOM counts as empty, so the section follows the BOM
        // directly.
        const bool hasContent = !bytes.empty() && bytes != kUtf8Bom;
        if (hasContent && bytes.back() != '\n')
            out.append(lineEndAfter(bytes, eol));
        // A blank line sets the new section off from what is there.
        if (hasContent)
            out.append(eol);
        out.append("[");
        out.append(sectionBytes);
        out.append("]");
        out.append(eol);
        out.append(keyLine);
        out.append(eol);
    }
    return out;
}

}  // namespace qm::platform
