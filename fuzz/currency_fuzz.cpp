// Quillmark — fuzzing the decimal-to-currency reading of the "F" export column.
#include "FuzzText.h"

#include "export/Fnc_ExcelCnv.h"

#include <optional>

using namespace Qt::Literals::StringLiterals;
using qm::fuzz::show;

namespace {

using u128 = unsigned __int128;

struct Decimal {
    bool negative = false;
    QString digits;        // integer and fraction digits together
    qsizetype fracDigits = 0;
    long long exponent = 0;
    bool small = true;     // few enough digits for the exact check below
};

// The grammar on its own: spaces, a sign, digits with one decimal point, an exponent.
std::optional<Decimal> readDecimal(QStringView text, QStringView point)
{
    while (!text.isEmpty() && text.front() == u' ')
        text = text.sliced(1);
    while (!text.isEmpty() && text.back() == u' ')
        text.chop(1);
    Decimal d;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        d.negative = text.front() == u'-';
        text = text.sliced(1);
    }
    auto digitsOf = [&](QString &out) {
        while (!text.isEmpty() && text.front() >= u'0' && text.front() <= u'9') {
            out += text.front();
            text = text.sliced(1);
        }
    };
    QString intPart, fracPart;
    digitsOf(intPart);
    if (text.startsWith(point)) {
        text = text.sliced(point.size());
        digitsOf(fracPart);
    }
    if (intPart.isEmpty() && fracPart.isEmpty())
        return std::nullopt;
    if (!text.isEmpty() && (text.front() == u'e' || text.front() == u'E')) {
        text = text.sliced(1);
        bool negativeExp = false;
        if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
            negativeExp = text.front() == u'-';
            text = text.sliced(1);
        }
        QString expDigits;
        digitsOf(expDigits);
        if (expDigits.isEmpty())
            return std::nullopt;
        while (expDigits.size() > 1 && expDigits.front() == u'0')
            expDigits.remove(0, 1);
        if (expDigits.size() > 4)
            d.small = false;
        else
            d.exponent = negativeExp ? -expDigits.toLongLong() : expDigits.toLongLong();
    }
    if (!text.isEmpty())
        return std::nullopt;
    d.digits = intPart + fracPart;
    d.fracDigits = fracPart.size();
    while (d.digits.size() > 1 && d.digits.front() == u'0')
        d.digits.remove(0, 1);
    if (d.digits.size() > 30)
        d.small = false;
    return d;
}

u128 pow10(int n)
{
    u128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// The exact value times 10 000, halves to even; nullopt beyond the 64-bit range.
std::optional<std::int64_t> exactCurrency(const Decimal &d)
{
    u128 n = 0;
    for (QChar ch : d.digits)
        n = n * 10 + (ch.unicode() - u'0');
    const long long shift = d.exponent - d.fracDigits + 4;
    const u128 limit = u128(1) << 63;  // magnitude of the most negative value
    u128 magnitude;
    if (shift >= 0) {
        if (n == 0)
            return 0;
        if (shift > 19)
            return std::nullopt;
        const u128 p = pow10(int(shift));
        if (n > limit / p + 1)
            return std::nullopt;
        magnitude = n * p;
    } else if (shift < -38) {
        magnitude = 0;  // below 10^30 / 10^38: less than half a unit
    } else {
        const u128 p = pow10(int(-shift));
        magnitude = n / p;
        const u128 rest = n % p;
        if (rest * 2 > p || (rest * 2 == p && (magnitude & 1)))
            ++magnitude;
    }
    if (magnitude > limit || (magnitude == limit && !d.negative))
        return std::nullopt;
    if (d.negative)
        return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::string describe(const std::optional<std::int64_t> &v)
{
    return v ? std::to_string(*v) : std::string("none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the decimal point: the usual two, and an empty one meaning ".".
    static const QString points[] = {u"."_s, u","_s, u""_s, u"."_s};
    const QString &point = points[data[0] & 3];
    const QString text = qm::fuzz::textOf(qm::fuzz::bytesOf(data + 1, size - 1));
    const std::optional<std::int64_t> got = qm::parseCurrency(text, point);
    const QString effectivePoint = point.isEmpty() ? u"."_s : point;
    const std::optional<Decimal> d = readDecimal(text, effectivePoint);
    const std::string where = show(text) + " with point " + show(effectivePoint);

    // Malformed text never reads as a number.
    if (!d)
        QM_FUZZ_CHECK(!got, where + " gave " + describe(got));
    if (d && d->small) {
        const std::optional<std::int64_t> want = exactCurrency(*d);
        QM_FUZZ_CHECK(got == want, where + " gave " + describe(got) + ", expected " + describe(want));
    }
    // The value never moves away from zero by adding more zero digits at the end of a fraction.
    if (got && d && d->fracDigits > 0 && !text.contains(u'e') && !text.contains(u'E')) {
        const std::optional<std::int64_t> padded = qm::parseCurrency(text.trimmed() + u"000"_s, point);
        QM_FUZZ_CHECK(padded == got, where);
    }
    return 0;
}
