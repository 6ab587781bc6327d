// Quillmark — tests of reading integers from text.
#include "QtPrint.h"

#include "text/NumberText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs parseInt32 over a table of texts and compares each result with the expected number, or with
// nullopt where the text is no 32-bit integer. Leading blanks, a sign and the prefixes 0x, 0X and
// $ are accepted; trailing blanks, tabs and full-width digits are not.
TEST(ParseInt32, Table)
{
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // Hexadecimal text may fill all 32 bits and is read as a bit pattern, so 0xFFFFFFFF gives -1
    // and $80000000 gives kMin, while the same value in decimal, 2147483648, is refused.
    const struct {
        QString text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {u"0"_s, 0},
        {u"1"_s, 1},
        {u"00"_s, 0},
        {u"-1"_s, -1},
        {u"+5"_s, 5},
        {u"-0"_s, 0},
        {u"   42"_s, 42},
        {u" -7"_s, -7},
        {u"0x0"_s, 0},
        {u"0X1f"_s, 31},
        {u"$0"_s, 0},
        {u"$fF"_s, 255},
        {u"-$10"_s, -16},
        {u"-0x10"_s, -16},
        {u"0xFFFFFFFF"_s, -1},
        {u"$80000000"_s, kMin},
        {u"2147483647"_s, kMax},
        {u"-2147483648"_s, kMin},
        // Not an integer.
        {u""_s, std::nullopt},
        {u"   "_s, std::nullopt},
        {u"yes"_s, std::nullopt},
        {u"true"_s, std::nullopt},
        {u"12abc"_s, std::nullopt},
        {u"42 "_s, std::nullopt},
        {u"- 7"_s, std::nullopt},
        {u"\t1"_s, std::nullopt},
        {u"1.0"_s, std::nullopt},
        {u"1e3"_s, std::nullopt},
        {u"0x"_s, std::nullopt},
        {u"$"_s, std::nullopt},
        {u"-"_s, std::nullopt},
        {u"0xg"_s, std::nullopt},
        {u"１２"_s, std::nullopt},
        // Overflow is not wrapped around.
        {u"2147483648"_s, std::nullopt},
        {u"-2147483649"_s, std::nullopt},
        {u"0x100000000"_s, std::nullopt},
        {u"99999999999999999999999"_s, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qm::parseInt32(c.text), c.expected) << c.text.toStdString();
}

}  // namespace
