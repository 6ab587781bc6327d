// Quillmark — one JSON object of plain values read by hand.
#include "formats/FlatJson.h"

namespace qm::platform {

namespace {

// Parses one flat JSON object in a single forward pass. parseFlatJsonObject puts a Reader over the
// text, and object() drives the smaller methods, which read their tokens from the shared position
// m_i and report failure as false. The position then stays where reading stopped, and object()
// returns it as the offset of the fault, while nullopt means success. The caller's vector is
// filled in place, and flatJsonField looks the fields up in it afterwards.
constexpr unsigned kHighSurrogates = 0xD800, kLowSurrogates = 0xDC00, kPastSurrogates = 0xE000;
constexpr unsigned kSurrogateBits = 10, kSupplementary = 0x10000;
constexpr unsigned char kFirstPrintable = 0x20;  // control characters must be escaped
constexpr int kHexDigits = 4;

class Reader {
public:
    explicit Reader(std::string_view text) : m_s(text) {}

    std::optional<std::size_t> object(FlatJsonObject &out);

private:
    std::optional<std::size_t> end();
    void skipSpace();
    bool take(char c);
    bool word(std::string_view w);
    bool value(FlatJsonValue &v);
    bool digits();
    bool number(std::string &out);
    bool hex4(unsigned &code);
    static void appendUtf8(std::string &out, unsigned code);
    // \uXXXX, a surrogate pair as one character.
    bool unicodeEscape(std::string &out);
    bool string(std::string &out);

    // A view, not a copy: the text must outlive the Reader.
    std::string_view m_s;
    // Offset of the next unread byte, and the fault offset once a method has failed.
    std::size_t m_i = 0;
};

std::optional<std::size_t> Reader::object(FlatJsonObject &out)
{
    // The fields' strings are used again, line after line: no allocation once they have room.
    std::size_t used = 0;
    // Entries from used onwards are half read or left from an earlier call, so a fault cuts them
    // off and keeps the complete fields before it.
    auto fail = [&] {
        out.resize(used);
        return std::optional<std::size_t>(m_i);
    };
    skipSpace();
    if (!take('{'))
        return fail();
    skipSpace();
    // The empty object is settled here because the loop below demands a key. That is also why
    // {"a":1,} fails, at offset 7, where a quote should follow the comma.
    if (take('}')) {
        out.resize(used);
        return end();
    }
    for (;;) {
        if (used == out.size())
            out.emplace_back();
        // Bound only after the vector has grown, as emplace_back may move the elements.
        auto &[key, value] = out[used];
        skipSpace();
        if (!string(key))
            return fail();
        skipSpace();
        if (!take(':'))
            return fail();
        skipSpace();
        // The local name value hides the method, hence this->.
        if (!this->value(value))
            return fail();
        ++used;
        skipSpace();
        if (take('}')) {
            out.resize(used);
            return end();
        }
        if (!take(','))
            return fail();
    }
}

// Nothing but white space may follow the closing brace: "{} x" gives offset 3.
std::optional<std::size_t> Reader::end()
{
    skipSpace();
    return m_i == m_s.size() ? std::nullopt : std::optional<std::size_t>(m_i);
}

void Reader::skipSpace()
{
    while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
        ++m_i;
}

bool Reader::take(char c)
{
    if (m_i >= m_s.size() || m_s[m_i] != c)
        return false;
    ++m_i;
    return true;
}

// Takes the whole word or leaves m_i at its first byte. substr stops at the end of the text, so a
// cut-off word simply compares unequal.
bool Reader::word(std::string_view w)
{
    if (m_s.substr(m_i, w.size()) != w)
        return false;
    m_i += w.size();
    return true;
}

bool Reader::value(FlatJsonValue &v)
{
    if (m_i >= m_s.size())
        return false;
    v.text.clear();  // a word has none; the room is kept
    // The first byte decides the type, which is set before the rest is checked and so means
    // something only when the result is true. Anything unknown goes to number(), which refuses "["
    // and "{" for want of a digit.
    switch (m_s[m_i]) {
    case '"': v.type = FlatJsonValue::Type::String; return string(v.text);
    case 't': v.type = FlatJsonValue::Type::True; return word("true");
    case 'f': v.type = FlatJsonValue::Type::False; return word("false");
    case 'n': v.type = FlatJsonValue::Type::Null; return word("null");
    default: v.type = FlatJsonValue::Type::Number; return number(v.text);
    }
}

bool Reader::digits()
{
    const std::size_t start = m_i;
    while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9')
        ++m_i;
    return m_i > start;
}

// Checks the form and copies the text without converting it, so neither range nor precision is
// lost here.
bool Reader::number(std::string &out)
{
    const std::size_t start = m_i;
    take('-');
    // For "01" the number ends after the zero, and object() then fails on the 1, which is neither
    // a comma nor a brace.
    if (take('0')) {
        // no more digits after a leading zero
    } else if (!digits()) {
        return false;
    }
    if (take('.') && !digits())
        return false;
    if (take('e') || take('E')) {
        if (!take('+'))
            take('-');
        if (!digits())
            return false;
    }
    out.assign(m_s.substr(start, m_i - start));
    return true;
}

// Reads exactly four digits; a bad one leaves m_i on it.
bool Reader::hex4(unsigned &code)
{
    code = 0;
    for (int n = 0; n < kHexDigits; ++n, ++m_i) {
        if (m_i >= m_s.size())
            return false;
        const char c = m_s[m_i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        code = code * 16 + unsigned(d);
    }
    return true;
}

void Reader::appendUtf8(std::string &out, unsigned code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

bool Reader::unicodeEscape(std::string &out)
{
    unsigned code = 0;
    if (!hex4(code))
        return false;
    // A low surrogate may only come second in a pair, so one standing first is refused.
    if (code >= kLowSurrogates && code < kPastSurrogates)
        return false;
    if (code >= kHighSurrogates && code < kLowSurrogates) {
        unsigned low = 0;
        if (!take('\\') || !take('u') || !hex4(low) || low < kLowSurrogates || low >= kPastSurrogates)
            return false;
        code = kSupplementary + ((code - kHighSurrogates) << kSurrogateBits) + (low - kLowSurrogates);
    }
    appendUtf8(out, code);
    return true;
}

bool Reader::string(std::string &out)
{
    out.clear();
    if (!take('"'))
        return false;
    for (;;) {
        // The plain run up to the next quote or backslash in one piece.
        std::size_t stop = m_i;
        while (stop < m_s.size() && m_s[stop] != '"' && m_s[stop] != '\\') {
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // there and be refused as control characters.
            if (static_cast<unsigned char>(m_s[stop]) < kFirstPrintable) {
                m_i = stop;
                return false;
            }
            ++stop;
        }
        out.append(m_s.substr(m_i, stop - m_i));
        m_i = stop;
        if (m_i >= m_s.size())
            return false;
        if (take('"'))
            return true;
        ++m_i;  // the backslash
        if (m_i >= m_s.size())
            return false;
        const char c = m_s[m_i++];
        switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
            if (!unicodeEscape(out))
                return false;
            break;
        // Steps back so that the reported offset is that of the unknown escape letter.
        default: --m_i; return false;
        }
    }
}

}  // namespace

std::optional<std::size_t> parseFlatJsonObject(std::string_view text, FlatJsonObject &out)
{
    return Reader(text).object(out);
}

// The pointer leads into object, so it must not be used after the same vector has been parsed into
// again.
const FlatJsonValue *flatJsonField(const FlatJsonObject &object, std::string_view key)
{
    for (const auto &[k, v] : object)
        if (k == key)
            return &v;
    return nullptr;
}

}  // namespace qm::platform
