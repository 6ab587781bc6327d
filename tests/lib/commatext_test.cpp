// Quillmark — tests of splitting comma text into list items.
#include "QtPrint.h"

#include "settings/CommaText.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Compares the whole list splitCommaText returns for each row, so the number, order and emptiness
// of items all count. Blanks and control characters separate items as commas do, double quotes
// keep separators inside an item, and a NUL ends the text.
TEST(SplitCommaText, Table)
{
    // A quote groups only at the start of an item: a"b stays whole, while "A"B ends at the closing
    // quote and gives A and B.
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {u""_s, {}},
        {u"   "_s, {}},
        {u"*.*"_s, {u"*.*"_s}},
        {u"TXT,CSV"_s, {u"TXT"_s, u"CSV"_s}},
        {u"  TXT ,  CSV  "_s, {u"TXT"_s, u"CSV"_s}},
        {u"A B"_s, {u"A"_s, u"B"_s}},
        {u"TXT,,CSV"_s, {u"TXT"_s, u""_s, u"CSV"_s}},
        {u"TXT,"_s, {u"TXT"_s, u""_s}},
        // The comma is not the last character here, so no empty item follows it.
        {u"TXT, "_s, {u"TXT"_s}},
        {u","_s, {u""_s, u""_s}},
        {u",A"_s, {u""_s, u"A"_s}},
        {u"\"A B\",C"_s, {u"A B"_s, u"C"_s}},
        {u"\"a\"\"b\""_s, {u"a\"b"_s}},
        {u"\"\""_s, {u""_s}},
        {u"\"\"\"\""_s, {u"\""_s}},
        {u"\"open"_s, {u"open"_s}},
        {u"\"A\"B"_s, {u"A"_s, u"B"_s}},
        {u"a\"b"_s, {u"a\"b"_s}},
        {u"\x01\x02TXT\tCSV\x1f"_s, {u"TXT"_s, u"CSV"_s}},
        {u"TXT\r\nCSV"_s, {u"TXT"_s, u"CSV"_s}},
        {u"\"A\tB\""_s, {u"A\tB"_s}},
        {QString::fromUtf16(u"A\0B,C", 5), {u"A"_s}},
        {QString::fromUtf16(u"\0A", 2), {}},
        {u"テキスト,ｃｓｖ"_s, {u"テキスト"_s, u"ｃｓｖ"_s}},
        {u"txt;csv"_s, {u"txt;csv"_s}},
    };
    // Streaming the input names the failing row.
    for (const auto &c : cases)
        EXPECT_EQ(qm::splitCommaText(c.text), c.expected) << c.text.toStdString();
}

}  // namespace
