// Quillmark — tests of the extension list split into dialog rows and joined back.
#include "QtPrint.h"

#include "settings/ExtendList.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(SplitExtendRows, Table)
{
    const struct {
        QString extdStr;
        QStringList rows;
    } cases[] = {
        {u""_s, {}},
        {u" \t "_s, {}},
        {u"\x01\x1f"_s, {}},
        {u"TXT"_s, {u"TXT"_s}},
        {u"TXT,CSV"_s, {u"TXT"_s, u"CSV"_s}},
        // Pieces are shown as stored: blanks kept, empty pieces kept, a trailing comma gives a row.
        {u" TXT , CSV"_s, {u" TXT "_s, u" CSV"_s}},
        {u"TXT,,CSV"_s, {u"TXT"_s, u""_s, u"CSV"_s}},
        {u"TXT,"_s, {u"TXT"_s, u""_s}},
        {u",TXT"_s, {u""_s, u"TXT"_s}},
        {u","_s, {u""_s, u""_s}},
        // Quotes mean nothing here.
        {u"\"A,B\""_s, {u"\"A"_s, u"B\""_s}},
        {u"ｔｘｔ,日本"_s, {u"ｔｘｔ"_s, u"日本"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qm::splitExtendRows(c.extdStr), c.rows) << c.extdStr.toStdString();
}

TEST(SplitExtendRows, StopsAtTheLastRow)
{
    QStringList pieces;
    for (int i = 1; i <= 25; ++i)
        pieces.append(QString::number(i));
    const QStringList rows = qm::splitExtendRows(pieces.join(u','));
    ASSERT_EQ(rows.size(), qm::kExtendRows);
    EXPECT_EQ(rows, pieces.mid(0, qm::kExtendRows));

    // Exactly twenty pieces: the last one is shown whole; a twenty-first empty piece is not.
    EXPECT_EQ(qm::splitExtendRows(pieces.mid(0, 20).join(u',')), pieces.mid(0, 20));
    EXPECT_EQ(qm::splitExtendRows(pieces.mid(0, 20).join(u',') + u','), pieces.mid(0, 20));
}

TEST(JoinExtendRows, Table)
{
    const struct {
        QStringList cells;
        QString joined;
    } cases[] = {
        {{}, u""_s},
        {{u""_s, u" "_s, u"\t"_s}, u""_s},
        {{u"txt"_s}, u"TXT"_s},
        {{u""_s, u"txt"_s, u"  "_s, u"Csv"_s, u""_s}, u"TXT,CSV"_s},
        // Only ASCII letters change case; blanks inside a row are kept.
        {{u" txt "_s, u"ｔｘｔ"_s, u"ä"_s}, u" TXT ,ｔｘｔ,ä"_s},
        {{u"a,b"_s}, u"A,B"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qm::joinExtendRows(c.cells), c.joined);
}

TEST(ExtendRows, SplitThenJoinKeepsTheNonBlankPieces)
{
    EXPECT_EQ(qm::joinExtendRows(qm::splitExtendRows(u"txt,,csv, ,doc"_s)), u"TXT,CSV,DOC"_s);
    EXPECT_EQ(qm::splitExtendRows(qm::joinExtendRows({u"txt"_s, u""_s, u"csv"_s})),
              (QStringList{u"TXT"_s, u"CSV"_s}));
}

}  // namespace
