// Quillmark — text to integer as the settings file and the export read numbers.
#include "text/NumberText.h"

namespace qm {

// Scans the text once from left to right with a single index: spaces, sign, base marker, digits,
// each stage leaving the index where the next one starts. The digits are summed in 64 bits against
// a limit set by base and sign, and only the accepted sum is narrowed to 32 bits.
std::optional<std::int32_t> parseInt32(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Refuses a text that ends before its first digit, such as "-", "$" or "0x".
    if (i >= n)
        return std::nullopt;

    // Decimal may reach 2^31 only when negative; hex takes the full 32 bits.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const char16_t ch = text[i].unicode();
        int digit;
        if (ch >= u'0' && ch <= u'9')
            digit = ch - u'0';
        else if (base == 16 && ch >= u'a' && ch <= u'f')
            digit = ch - u'a' + 10;
        else if (base == 16 && ch >= u'A' && ch <= u'F')
            digit = ch - u'A' + 10;
        else
            return std::nullopt;
        // Checking after each digit keeps the sum within 32 bits, so the next step cannot wrap,
        // however long the text.
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    const auto bits = static_cast<std::uint32_t>(value);
    // "$FFFFFFFF" becomes -1 here, and "-$FFFFFFFF" therefore gives 1. Negating in 64 bits keeps
    // -2^31 from overflowing.
    const auto magnitude = static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
    const std::int64_t signedValue = base == 16 ? magnitude : static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(negative ? -signedValue : signedValue));
}

}  // namespace qm
