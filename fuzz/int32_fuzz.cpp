// Quillmark — fuzzing the text-to-integer reading of the settings file and the "I" export column.
#include "FuzzText.h"

#include "export/Fnc_ExcelCnv.h"
#include "text/NumberText.h"

#include <charconv>
#include <cstring>
#include <optional>

using qm::fuzz::show;

namespace {

// The same rules, read with the standard library: spaces, a sign, "$" / "0x" / "0X", digits.
std::optional<std::int32_t> reference(const QString &text)
{
    std::string s;
    for (QChar ch : text) {
        if (ch.unicode() > 0x7F)
            return std::nullopt;
        s += char(ch.unicode());
    }
    std::string_view v = s;
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    int base = 10;
    if (v.starts_with('$')) {
        base = 16;
        v.remove_prefix(1);
    } else if (v.starts_with("0x") || v.starts_with("0X")) {
        base = 16;
        v.remove_prefix(2);
    }
    if (v.empty() || v.front() == '+' || v.front() == '-')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
    if (end != v.data() + v.size())
        return std::nullopt;  // not digits of that base, or too long even for 64 bits
    if (ec != std::errc())
        return std::nullopt;
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFu)
            return std::nullopt;
        const auto bits = static_cast<std::uint32_t>(magnitude);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu))
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

bool blankReference(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return begin == end;
}

std::string describe(const std::optional<std::int32_t> &v)
{
    return v ? std::to_string(*v) : std::string("none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = qm::fuzz::textOf(qm::fuzz::bytesOf(data, size));
    const std::optional<std::int32_t> got = qm::parseInt32(text);
    const std::optional<std::int32_t> want = reference(text);
    QM_FUZZ_CHECK(got == want, show(text) + " gave " + describe(got) + ", expected " + describe(want));
    QM_FUZZ_CHECK(qm::isBlankCell(text) == blankReference(text), show(text));
    // A blank cell of an "I" column is written as 0; any other must parse or fail the export.
    if (qm::isBlankCell(text))
        QM_FUZZ_CHECK(!got, show(text));

    // Every 32-bit value written in decimal or hex reads back.
    if (size >= 4) {
        std::int32_t v;
        std::memcpy(&v, data, 4);
        const QString dec = QString::number(v);
        QM_FUZZ_CHECK(qm::parseInt32(dec) == v, show(dec));
        const QString hex = u'$' + QString::number(static_cast<std::uint32_t>(v), 16);
        QM_FUZZ_CHECK(qm::parseInt32(hex) == v, show(hex));
        const QString spaced = QString(int(data[0] & 7), u' ') + dec;
        QM_FUZZ_CHECK(qm::parseInt32(spaced) == v, show(spaced));
    }
    return 0;
}
