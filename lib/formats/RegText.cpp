// Quillmark — registry export text (.reg, UTF-8): the whole file parsed or nothing, one value
// written with every other byte kept.
#include "formats/RegText.h"

#include "formats/AsciiCase.h"
#include "formats/TextLines.h"
#include "formats/Utf8.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace qm::platform {

namespace {

// Reads registry export text into keys and values and puts one value back into it. parseRegFile
// goes through the lines once and records, beside each value, the byte range it came from, and for
// each key the place where a further value would go. withValue uses those offsets to splice a
// single new line into the original bytes instead of writing the document out again. The offsets
// therefore hold only for the very bytes that were parsed. regFileTextWithValue checks the names,
// parses and splices, while parseRegFileText hands out the parsed keys without the offsets.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct RegValue {
    std::u16string name;  // empty for the default value "@"
    KeyValue value;
    // Offsets into the parsed bytes; withValue replaces exactly this range.
    std::size_t begin = 0;  // the value's lines, continuations included, without the last line end
    std::size_t end = 0;
};

struct RegKey {
    std::u16string path;  // full path as written, "HKEY_CURRENT_USER\..."
    std::vector<RegValue> values;
    // Moves on with each value read, but not with comments or blank lines, so those stay below a
    // value added later.
    std::size_t insertAt = 0;          // just after the key's last line
    bool insertNeedsLineEnd = false;   // that line is the file's last and has no line end
};

struct RegDocument {
    std::vector<RegKey> keys;
};

// Reads a quoted string with the \\ and \" escapes from the start of `s`; on success `s` is
// left after the closing quote. Other backslashes are taken literally, as regedit does.
bool readQuoted(std::string_view &s, std::string &out)
{
    if (s.empty() || s.front() != '"')
        return false;
    out.clear();
    std::size_t i = 1;
    while (i < s.size()) {
        const std::size_t stop = s.find_first_of("\\\"", i);
        // No closing quote on this line. On failure s is unchanged, though out may hold part of
        // the text.
        if (stop == std::string_view::npos)
            return false;
        out.append(s.substr(i, stop - i));
        if (s[stop] == '"') {
            s.remove_prefix(stop + 1);
            return true;
        }
        if (stop + 1 < s.size() && (s[stop + 1] == '\\' || s[stop + 1] == '"')) {
            out.push_back(s[stop + 1]);
            i = stop + 2;
        } else {
            // Only the backslash is taken here; the character after it is read in the next round
            // as ordinary text. "C:\x" thus keeps its backslash.
            out.push_back('\\');
            i = stop + 1;
        }
    }
    return false;
}

// Low byte first, up to the first zero unit: 41 00 42 00 00 00 gives "AB". A single byte left at
// the end would be ignored, but readData refuses odd lengths beforehand.
std::u16string utf16leToText(const std::vector<unsigned char> &bytes)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0)
            break;  // the terminator, or the end of what a string read returns
        text.push_back(c);
    }
    return text;
}

// Parses the hex byte list of "hex:" and "hex(n):" data ("41,00,42,00"; may be empty).
bool readHexBytes(std::string_view s, std::vector<unsigned char> &out)
{
    out.clear();
    s = trimBlanks(s);
    if (s.empty())
        return true;
    // Each byte takes about three characters, two digits and a comma: "41,42" has five and
    // reserves room for 2.
    out.reserve(s.size() / 3 + 1);
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && isBlank(s[i]))
            ++i;
        int value = 0;
        int digits = 0;
        // One digit is enough for a byte, so "4" reads as 0x04.
        while (i < s.size() && digits < 2 && hexDigit(s[i]) >= 0) {
            value = value * 16 + hexDigit(s[i]);
            ++digits;
            ++i;
        }
        // Nothing between two commas, or a character that is no hex digit.
        if (digits == 0)
            return false;
        out.push_back(static_cast<unsigned char>(value));
        while (i < s.size() && isBlank(s[i]))
            ++i;
        if (i == s.size())
            return true;
        if (s[i] != ',')
            return false;
        ++i;
        if (i == s.size())
            return true;  // a trailing comma
    }
}

// Tells the kind of data by its start. False makes parseRegFile refuse the whole file, so value
// may be left partly filled.
bool readData(std::string_view data, KeyValue &value)
{
    if (!data.empty() && data.front() == '"') {
        std::string text;
        // After the closing quote nothing but blanks may follow on the line.
        if (!readQuoted(data, text) || !trimBlanks(data).empty())
            return false;
        value.type = ValueType::String;
        value.text = utf8ToUtf16(text);
        return true;
    }
    if (startsWithAsciiNoCase(data, "dword:")) {
        const std::string_view digits = trimBlanks(data.substr(6));
        // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow. Fewer are
        // accepted: "dword:10" is 16.
        if (digits.empty() || digits.size() > 8)
            return false;
        std::uint32_t number = 0;
        for (const char c : digits) {
            const int d = hexDigit(c);
            if (d < 0)
                return false;
            number = number * 16 + static_cast<std::uint32_t>(d);
        }
        value.type = ValueType::Dword;
        value.number = number;
        return true;
    }
    if (startsWithAsciiNoCase(data, "hex")) {
        data.remove_prefix(3);
        long type = 3;  // plain "hex:" is REG_BINARY
        if (!data.empty() && data.front() == '(') {
            const std::size_t close = data.find(')');
            // close is the index of ")" with "(" at 0, so 2 to 9 means one to eight digits in
            // between.
            if (close == std::string_view::npos || close < 2 || close > 9)
                return false;
            type = 0;
            for (const char c : data.substr(1, close - 1)) {
                const int d = hexDigit(c);
                if (d < 0)
                    return false;
                type = type * 16 + d;
            }
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != ':')
            return false;
        std::vector<unsigned char> bytes;
        if (!readHexBytes(data.substr(1), bytes))
            return false;
        // Types 1 and 2 hold text in UTF-16LE, which takes two bytes per unit.
        if (type == 1 || type == 2) {
            if (bytes.size() % 2 != 0)
                return false;
            value.type = type == 1 ? ValueType::String : ValueType::ExpandString;
            value.text = utf16leToText(bytes);
        } else if (type == 4 && bytes.size() == 4) {
            value.type = ValueType::Dword;
            // The top byte is widened before its shift, since it would otherwise reach the sign
            // bit of an int.
            value.number = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                           (static_cast<std::uint32_t>(bytes[3]) << 24);
        } else {
            // Only the type is noted and the bytes are not kept. They remain in the file's text,
            // which withValue copies unchanged around the value it sets.
            value.type = ValueType::Other;
        }
        return true;
    }
    return false;  // includes "-", a deletion, which a stored file does not hold
}

// The whole file or nothing: a file that does not follow the syntax holds no keys.
std::optional<RegDocument> parseRegFile(std::string_view bytes)
{
    LineReader reader(bytes);
    TextLine line;
    // The header must be the first line and match exactly apart from blanks around it. A text
    // without any line is refused here as well.
    if (!reader.next(line) || trimBlanks(reader.text(line)) != kRegHeader)
        return std::nullopt;
    RegDocument doc;
    while (reader.next(line)) {
        const std::string_view content = trimBlanks(reader.text(line));
        if (content.empty() || content.front() == ';')
            continue;
        if (content.front() == '[') {
            // Refuses a header without its closing bracket, an empty path, and "[-", which stands
            // for deleting a key.
            if (content.back() != ']' || content.size() < 3 || content[1] == '-')
                return std::nullopt;
            RegKey key;
            key.path = utf8ToUtf16(content.substr(1, content.size() - 2));
            // A key without values takes its first one directly below the header.
            key.insertAt = line.next;
            key.insertNeedsLineEnd = !line.hasLineEnd;
            doc.keys.push_back(std::move(key));
            continue;
        }
        // A value line must belong to a key, and its name is either quoted or "@".
        if (doc.keys.empty() || (content.front() != '"' && content.front() != '@'))
            return std::nullopt;
        RegValue value;
        value.begin = line.begin;
        std::string_view rest = content;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            std::string name;
            if (!readQuoted(rest, name))
                return std::nullopt;
            value.name = utf8ToUtf16(name);
        }
        rest = trimBlanks(rest);
        if (rest.empty() || rest.front() != '=')
            return std::nullopt;
        rest = trimBlanks(rest.substr(1));

        // Hex data may go on over following lines, each ending in a backslash.
        std::string joined;
        TextLine last = line;
        if (!rest.empty() && rest.back() == '\\' && startsWithAsciiNoCase(rest, "hex")) {
            joined.assign(rest.substr(0, rest.size() - 1));
            for (;;) {
                // The text ended although the last line promised more.
                if (!reader.next(last))
                    return std::nullopt;
                std::string_view more = trimBlanks(reader.text(last));
                const bool goesOn = !more.empty() && more.back() == '\\';
                if (goesOn)
                    more.remove_suffix(1);
                // The pieces are put together without their blanks, so "hex:41,\" followed by "
                // 42" is read as "hex:41,42".
                joined.append(more);
                if (!goesOn)
                    break;
            }
            rest = joined;
        }
        if (!readData(rest, value.value))
            return std::nullopt;
        // last is the final continuation line, or the value's own line when there was none.
        value.end = last.end;
        RegKey &key = doc.keys.back();
        key.insertAt = last.next;
        key.insertNeedsLineEnd = !last.hasLineEnd;
        key.values.push_back(std::move(value));
    }
    return doc;
}

// As importing the file would leave it, the last of duplicate keys and values counts.
const RegKey *findKey(const RegDocument &doc, std::u16string_view fullPath)
{
    // Searched from the back so that the last duplicate is met first. The pointer leads into doc
    // and is valid as long as doc is unchanged.
    for (auto it = doc.keys.rbegin(); it != doc.keys.rend(); ++it)
        if (equalsAsciiNoCase(it->path, fullPath))
            return &*it;
    return nullptr;
}

// Goes through all keys with this path, not just the last one, because importing merges them. A
// value that stands only in the first of two such keys is found there and later replaced there.
const RegValue *findValue(const RegDocument &doc, std::u16string_view fullPath,
                          std::u16string_view name)
{
    const RegValue *found = nullptr;
    for (const RegKey &key : doc.keys)
        if (equalsAsciiNoCase(key.path, fullPath))
            for (const RegValue &value : key.values)
                if (equalsAsciiNoCase(value.name, name))
                    found = &value;
    return found;
}

std::string escapeQuoted(std::u16string_view text)
{
    const std::string utf8 = utf16ToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + 2);
    out.push_back('"');
    // Working on bytes is enough, as no byte of a multi-byte UTF-8 sequence equals a quote or a
    // backslash.
    for (const char c : utf8) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// "hex(n):" with the UTF-16LE bytes and the terminator, wrapped as regedit wraps it.
std::string hexString(int type, std::u16string_view text, std::string_view eol)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "hex(" + std::to_string(type) + "):";
    // Two bytes at three characters each make six per unit; the seventh leaves room for the line
    // wraps.
    out.reserve(out.size() + (text.size() + 1) * 7);
    std::size_t count = 0;
    // Counts the two zero bytes of the terminator, so that put() knows the last byte and sets no
    // comma after it.
    const std::size_t total = (text.size() + 1) * 2;
    auto put = [&](unsigned byte) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
        if (++count < total) {
            out.push_back(',');
            // After 25 bytes the line ends in a backslash and goes on indented, which parseRegFile
            // joins again.
            if (count % 25 == 0) {
                out.push_back('\\');
                out.append(eol);
                out.append("  ");
            }
        }
    };
    for (const char16_t c : text) {
        // Low byte first, the order utf16leToText reads: "A" as type 2 gives hex(2):41,00,00,00.
        put(c & 0xFF);
        put(c >> 8);
    }
    put(0);
    put(0);
    return out;
}

bool needsHexString(std::u16string_view text)
{
    return hasLineBreakOrNul(text) || hasUnpairedSurrogate(text);
}

// Gives the line without a line end; withValue adds one or keeps the old one. Hex text may itself
// span several lines, which is why eol is passed in.
std::string valueLine(std::u16string_view name, const KeyValue &value, std::string_view eol)
{
    // An empty name is the default value, written as a bare @ without quotes.
    std::string line = name.empty() ? std::string("@") : escapeQuoted(name);
    line.push_back('=');
    switch (value.type) {
    case ValueType::String:
        // Line breaks, U+0000 and unpaired surrogates cannot sit in a quoted UTF-8 string.
        line += needsHexString(value.text) ? hexString(1, value.text, eol)
                                           : escapeQuoted(value.text);
        break;
    case ValueType::ExpandString:
        // Written as hex even for plain text, since a quoted string would be read back as an
        // ordinary String.
        line += hexString(2, value.text, eol);
        break;
    case ValueType::Dword: {
        char buffer[16];
        // Padded to eight digits: 255 becomes dword:000000ff.
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(value.number));
        line += buffer;
        break;
    }
    case ValueType::Other:
        break;
    }
    return line;
}

// The file with one value set; every other byte stays where it was.
std::string withValue(std::string_view bytes, const RegDocument &doc, std::u16string_view fullPath,
                      std::u16string_view name, const KeyValue &value)
{
    const std::string_view eol = lineEndOf(bytes);
    // old leads into doc, and its offsets are only right for the same bytes that doc was parsed
    // from.
    const RegValue *old = findValue(doc, fullPath, name);
    // As in the registry, an existing value keeps the spelling of its name.
    const std::string line = valueLine(old ? std::u16string_view(old->name) : name, value, eol);
    std::string out;
    out.reserve(bytes.size() + line.size() + fullPath.size() + 8);
    // The range covers continuation lines, so a long hex value goes as a whole. Its last line end
    // is outside the range and stays.
    if (old) {
        out.append(bytes.substr(0, old->begin));
        out.append(line);
        out.append(bytes.substr(old->end));
    } else if (const RegKey *key = findKey(doc, fullPath)) {
        out.append(bytes.substr(0, key->insertAt));
        // The file's last line has to be closed first, or the new value would be joined to it.
        if (key->insertNeedsLineEnd)
            out.append(lineEndAfter(bytes.substr(0, key->insertAt), eol));
        out.append(line);
        out.append(eol);
        out.append(bytes.substr(key->insertAt));
    } else {
        out.append(bytes);
        if (!bytes.empty() && bytes.back() != '\n')
            out.append(lineEndAfter(bytes, eol));
        // One more line end leaves a blank line before the new key.
        out.append(eol);
        out.append("[");
        out.append(utf16ToUtf8(fullPath));
        out.append("]");
        out.append(eol);
        out.append(line);
        out.append(eol);
    }
    return out;
}

}  // namespace

bool isValidRegKeyPath(std::u16string_view path)
{
    if (path.empty() || path.front() == u'\\' || path.back() == u'\\' ||
        path.find(u"\\\\") != std::u16string_view::npos)
        return false;
    return !hasLineBreakOrNul(path) && !hasUnpairedSurrogate(path);
}

// An empty name is accepted and means the default value.
bool isValidRegValueName(std::u16string_view name)
{
    return !hasLineBreakOrNul(name) && !hasUnpairedSurrogate(name);
}

std::optional<std::vector<RegTextKey>> parseRegFileText(std::string_view bytes)
{
    std::optional<RegDocument> doc = parseRegFile(bytes);
    if (!doc)
        return std::nullopt;
    std::vector<RegTextKey> keys;
    keys.reserve(doc->keys.size());
    // The strings are moved out of doc, which is not used afterwards. Duplicate keys and values
    // are passed on in file order, so the caller has to let the last one count.
    for (RegKey &key : doc->keys) {
        RegTextKey &out = keys.emplace_back();
        out.path = std::move(key.path);
        for (RegValue &value : key.values)
            out.values.emplace_back(std::move(value.name), std::move(value.value));
    }
    return keys;
}

// Gives nullopt for a bad path or name, and for text that does not parse, so that a file in
// another form is not written into.
std::optional<std::string> regFileTextWithValue(std::string_view bytes, std::u16string_view keyPath,
                                                std::u16string_view name, const KeyValue &value)
{
    if (!isValidRegKeyPath(keyPath) || !isValidRegValueName(name))
        return std::nullopt;
    const std::optional<RegDocument> doc = parseRegFile(bytes);
    if (!doc)
        return std::nullopt;
    // The caller's path is relative to the hive, while the headers in the file carry the full path
    // that findKey and findValue compare.
    std::u16string fullPath(kRegHive);
    fullPath += keyPath;
    return withValue(bytes, *doc, fullPath, name, value);
}

}  // namespace qm::platform
