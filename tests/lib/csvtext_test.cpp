// Quillmark tests — CSV fields and records as a spreadsheet program reads them: the formula guard,
// the quoting, read back through a strict RFC 4180 reader.
#include "QtPrint.h"
#include "Rfc4180Reader.h"

#include "export/CsvText.h"
#include "search/StringGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace Qt::Literals::StringLiterals;
using qm::test::CsvRecords;
using qm::test::readRfc4180;

namespace {

std::string field(const QString &text)
{
    std::string out;
    qm::appendCsvField(out, text);
    return out;
}

CsvRecords readBack(const std::string &csv)
{
    const auto parsed = readRfc4180(csv);
    if (const auto *error = std::get_if<std::string>(&parsed)) {
        ADD_FAILURE() << *error << " in " << ::testing::PrintToString(csv);
        return {};
    }
    return std::get<CsvRecords>(parsed);
}

// Each field as written, and the cell a reader gets from it: one record of one field.
TEST(CsvField, GuardAndQuotingTable)
{
    const struct {
        QString text;
        std::string written;
        std::string cell;
    } cases[] = {
        {u"plain.txt"_s, "plain.txt", "plain.txt"},
        {u""_s, "", ""},
        {u"日本語 ファイル.txt"_s, "日本語 ファイル.txt", "日本語 ファイル.txt"},
        // A leading formula character is kept from running by a leading apostrophe.
        {u"=SUM(A1)"_s, "'=SUM(A1)", "'=SUM(A1)"},
        {u"+1"_s, "'+1", "'+1"},
        {u"-rf"_s, "'-rf", "'-rf"},
        {u"@cmd"_s, "'@cmd", "'@cmd"},
        {u"\tcmd"_s, "'\tcmd", "'\tcmd"},
        {u"\r=1"_s, "\"'\r=1\"", "'\r=1"},
        // Only the first character counts.
        {u"a=b-c+d@e"_s, "a=b-c+d@e", "a=b-c+d@e"},
        {u" =x"_s, " =x", " =x"},
        {u"a\tb"_s, "a\tb", "a\tb"},
        // A comma, a double quote, CR or LF anywhere puts the field in quotes.
        {u"a,b"_s, "\"a,b\"", "a,b"},
        {u"say \"hi\""_s, "\"say \"\"hi\"\"\"", "say \"hi\""},
        {u"\""_s, "\"\"\"\"", "\""},
        {u"line\r\nnext"_s, "\"line\r\nnext\"", "line\r\nnext"},
        {u"cr\r"_s, "\"cr\r\"", "cr\r"},
        {u"lf\n"_s, "\"lf\n\"", "lf\n"},
        {u"\nx"_s, "\"\nx\"", "\nx"},
        {u","_s, "\",\"", ","},
        // Guarded and quoted: the apostrophe goes inside the quotes.
        {u"=1,2"_s, "\"'=1,2\"", "'=1,2"},
        {u"-\"x\""_s, "\"'-\"\"x\"\"\"", "'-\"x\""},
        {u"@\n"_s, "\"'@\n\"", "'@\n"},
        {u"=日本,語"_s, "\"'=日本,語\"", "'=日本,語"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const std::string written = field(c.text);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(readBack(written + "\r\n"), (CsvRecords{{c.cell}}));
    }
}

// A record has exactly the grid's fields of the given columns, however many of them hold a line
// end, a comma or a quote, and several records read back as as many rows.
TEST(CsvRecord, ReadsBackAsTheGridsRows)
{
    const QString rows[][4] = {
        {u"#"_s, u"a,b"_s, u"line\nbreak"_s, u""_s},
        {u"#"_s, u"\r"_s, u"\"\""_s, u"=x"_s},
        {u"#"_s, u""_s, u""_s, u""_s},
        {u"#"_s, u"\r\n"_s, u"-"_s, u"末尾,\r\n"_s},
    };
    qm::TStringGrid grid(4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            grid.setCell(c, r, rows[r][c]);

    std::string csv;
    for (int r = 0; r < 4; ++r)
        qm::appendCsvRecord(csv, grid, r, 1, 3);
    EXPECT_EQ(readBack(csv), (CsvRecords{
                                 {"a,b", "line\nbreak", ""},
                                 {"'\r", "\"\"", "'=x"},
                                 {"", "", ""},
                                 {"'\r\n", "'-", "末尾,\r\n"},
                             }));

    // One column alone, and columns past the grid's end read as empty fields.
    std::string one;
    qm::appendCsvRecord(one, grid, 0, 2, 2);
    EXPECT_EQ(one, "\"line\nbreak\"\r\n");
    std::string past;
    qm::appendCsvRecord(past, grid, 1, 3, 5);
    EXPECT_EQ(readBack(past), (CsvRecords{{"'=x", "", ""}}));
}

}  // namespace
