// Quillmark — JSON strings and Base64 by hand.
#include "formats/JsonText.h"

#include "formats/Utf8.h"

#include <cstdint>

namespace qm::platform {

namespace {

// Checks UTF-8 and appends quoted JSON text to a caller's string. isValidUtf8 walks the sequences
// by their lead bytes, and validUtf8 repairs a text by a round trip through UTF-16.
// appendJsonString expects valid UTF-8 and does not check it, so bytes of unknown origin have to
// pass one of those two first. appendJsonBase64 takes any bytes at all. Both append functions
// leave what the string already holds in place.
constexpr unsigned char kFirstPrintable = 0x20;  // below: control characters, escaped
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kNibbleBits = 4;
constexpr unsigned kNibbleMask = 0xf;
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kBase64Bits = 6;  // per digit
constexpr unsigned kBase64Mask = 0x3f;
constexpr std::size_t kBase64Group = 3;  // bytes per four digits
constexpr int kByteBits = 8;

// The lead bytes of sequences of two, three and four bytes, and the continuation bytes.
constexpr unsigned char kFirstLead2 = 0xc2, kFirstLead3 = 0xe0, kFirstLead4 = 0xf0, kLastLead4 = 0xf4;
// A continuation byte has 10 as its top two bits, which leaves the range 0x80 to 0xBF.
constexpr unsigned char kContinuationMask = 0xc0, kContinuation = 0x80;
constexpr unsigned char kAscii = 0x80;
// The second byte's range where the lead byte alone does not rule out an overlong form, a
// surrogate or a code point past U+10FFFF.
constexpr unsigned char kOverlong3 = 0xe0, kSurrogates = 0xed, kOverlong4 = 0xf0, kTop4 = 0xf4;
// The limits fall on real code points: E0 A0 starts U+0800, ED 9F ends at U+D7FF, F0 90 starts
// U+10000 and F4 8F ends at U+10FFFF.
constexpr unsigned char kFirstSecond3 = 0xa0, kLastSecondSurrogate = 0x9f, kFirstSecond4 = 0x90,
                        kLastSecondTop = 0x8f;

bool isContinuation(unsigned char c)
{
    return (c & kContinuationMask) == kContinuation;
}

}  // namespace

bool isValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < kAscii) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = kContinuation, high = kContinuationMask - 1;  // the second byte's range
        if (c >= kFirstLead2 && c < kFirstLead3) {
            length = 2;
        } else if (c >= kFirstLead3 && c < kFirstLead4) {
            length = 3;
            if (c == kOverlong3)
                low = kFirstSecond3;
            else if (c == kSurrogates)
                high = kLastSecondSurrogate;
        } else if (c >= kFirstLead4 && c <= kLastLead4) {
            length = 4;
            if (c == kOverlong4)
                low = kFirstSecond4;
            else if (c == kTop4)
                high = kLastSecondTop;
        } else {
            // A stray continuation byte, C0 or C1 (which could only start overlong forms), or a
            // byte above F4.
            return false;
        }
        // The length is tested first, so a sequence cut off at the end is refused before p[i + 1]
        // is read.
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return false;
        // The second byte has been checked against its narrower range; the third and fourth need
        // only be continuation bytes.
        for (std::size_t k = 2; k < length; ++k)
            if (!isContinuation(p[i + k]))
                return false;
        i += length;
    }
    return true;
}

std::string validUtf8(std::string_view bytes)
{
    return utf16ToUtf8(utf8ToUtf16(bytes));
}

void appendJsonString(std::string &out, std::string_view utf8)
{
    out += '"';
    std::size_t plain = 0;  // start of the run not yet appended
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Bytes of multi-byte sequences are 0x80 or more, so they stay in the plain run and are
        // copied unchanged.
        if (c >= kFirstPrintable && c != '"' && c != '\\')
            continue;
        out.append(utf8.substr(plain, i - plain));
        plain = i + 1;
        if (c >= kFirstPrintable) {
            out += '\\';
            out += char(c);
        } else {
            out += "\\u00";
            out += kHexDigits[c >> kNibbleBits];
            out += kHexDigits[c & kNibbleMask];
        }
    }
    out.append(utf8.substr(plain));
    out += '"';
}

void appendJsonBase64(std::string &out, std::string_view bytes)
{
    out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t i = 0;
    for (; i + kBase64Group <= bytes.size(); i += kBase64Group) {
        // Three bytes make 24 bits, the first byte on top, and are taken off as four digits of six
        // bits: 4D 61 6E gives TWFu.
        const std::uint32_t group = std::uint32_t(p[i]) << 2 * kByteBits | std::uint32_t(p[i + 1]) << kByteBits | p[i + 2];
        for (int shift = 3 * kBase64Bits; shift >= 0; shift -= kBase64Bits)
            out += kBase64Digits[(group >> shift) & kBase64Mask];
    }
    // One or two bytes are left, and the missing ones count as zero bits. 4D alone gives TQ==, and
    // 4D 61 gives TWE=.
    if (const std::size_t left = bytes.size() - i) {
        std::uint32_t group = std::uint32_t(p[i]) << 2 * kByteBits;
        if (left == 2)
            group |= std::uint32_t(p[i + 1]) << kByteBits;
        out += kBase64Digits[(group >> 3 * kBase64Bits) & kBase64Mask];
        out += kBase64Digits[(group >> 2 * kBase64Bits) & kBase64Mask];
        out += left == 2 ? kBase64Digits[(group >> kBase64Bits) & kBase64Mask] : '=';
        out += '=';
    }
    out += '"';
}

}  // namespace qm::platform
