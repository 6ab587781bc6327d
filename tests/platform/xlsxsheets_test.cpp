// Quillmark — a workbook of several sheets and coloured rows: sheet names within the format's
// rules, each sheet's cells and settings in its own part, and fills that combine with the cells'
// own fonts and number formats, read back from the written file.
#include "workbook/SheetName.h"
#include "workbook/XlsxBook.h"

#include "TestFiles.h"
#include "XlsxParts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace qm::platform;
namespace fs = std::filesystem;

namespace {

using qm::test::TempDir;

// A name of `n` copies of `unit`.
std::u16string repeat(std::u16string_view unit, int n)
{
    std::u16string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

struct NameCase {
    const char *name;
    std::u16string text;
    bool valid;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class SheetNameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(SheetNameRule, ValidAsTheFormatHasIt)
{
    const NameCase &c = GetParam();
    EXPECT_EQ(!sheetNameProblem(c.text).has_value(), c.valid);
    // Whatever the text, the name made from it is valid.
    const std::u16string made = uniqueSheetName(c.text, {});
    EXPECT_FALSE(sheetNameProblem(made).has_value());
    if (c.valid) {
        EXPECT_EQ(made, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetNameRule,
    ::testing::Values(NameCase{"plain", u"集計", true}, NameCase{"empty", u"", false},
                      NameCase{"thirty_one_units", repeat(u"あ", 31), true},
                      NameCase{"thirty_two_units", repeat(u"あ", 32), false},
                      // 15 pairs and one more unit: 31 units though 16 characters.
                      NameCase{"surrogate_pairs_at_the_limit", repeat(u"𠮷", 15) + u"a", true},
                      NameCase{"surrogate_pairs_over_the_limit", repeat(u"𠮷", 16), false},
                      NameCase{"open_bracket", u"a[b", false}, NameCase{"close_bracket", u"a]b", false},
                      NameCase{"colon", u"a:b", false}, NameCase{"star", u"a*b", false},
                      NameCase{"question_mark", u"a?b", false}, NameCase{"slash", u"a/b", false},
                      NameCase{"backslash", u"a\\b", false}, NameCase{"control_character", u"a\x01" u"b", false},
                      NameCase{"lone_surrogate", std::u16string(u"a") + char16_t(0xD842), false},
                      NameCase{"apostrophe_first", u"'a", false}, NameCase{"apostrophe_last", u"a'", false},
                      NameCase{"apostrophe_inside", u"a'b", true}, NameCase{"reserved", u"history", false},
                      NameCase{"full_width_colon", u"a：b", true}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

TEST(SheetNameFold, ComparesAsExcelDoes)
{
    EXPECT_TRUE(sameSheetName(u"Data", u"DATA"));
    EXPECT_TRUE(sameSheetName(u"ｄａｔａ", u"DATA"));
    EXPECT_TRUE(sameSheetName(u"Ｄａｔａ", u"ｄＡＴＡ"));
    EXPECT_TRUE(sameSheetName(u"Éte", u"éTE"));
    EXPECT_TRUE(sameSheetName(u"Жук", u"жУК"));
    EXPECT_TRUE(sameSheetName(u"ΣΟΦΙΑ", u"σοφια"));
    EXPECT_FALSE(sameSheetName(u"データ", u"データ2"));
    EXPECT_FALSE(sameSheetName(u"÷", u"×"));
    EXPECT_FALSE(sameSheetName(u"あ", u"ア"));
}

struct UniqueCase {
    const char *name;
    std::u16string wanted;
    std::vector<std::u16string> taken;
    std::u16string made;
};

void PrintTo(const UniqueCase &c, std::ostream *os)
{
    *os << c.name;
}

class SheetNameMade : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(SheetNameMade, ValidAndUnique)
{
    const UniqueCase &c = GetParam();
    const std::u16string made = uniqueSheetName(c.wanted, c.taken);
    EXPECT_TRUE(made == c.made) << std::string(made.begin(), made.end());
    EXPECT_FALSE(sheetNameProblem(made).has_value());
    for (const std::u16string &taken : c.taken)
        EXPECT_FALSE(sameSheetName(taken, made));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetNameMade,
    ::testing::Values(
        UniqueCase{"free", u"写真", {u"Sheet1"}, u"写真"},
        UniqueCase{"clash", u"写真", {u"写真"}, u"写真 (2)"},
        UniqueCase{"clash_twice", u"写真", {u"写真", u"写真 (2)"}, u"写真 (3)"},
        UniqueCase{"clash_in_case", u"photos", {u"Photos"}, u"photos (2)"},
        UniqueCase{"clash_in_width", u"ＰＨＯＴＯＳ", {u"photos"}, u"ＰＨＯＴＯＳ (2)"},
        UniqueCase{"bad_characters", u"a[b]c:d*e?f/g\\h", {}, u"a_b_c_d_e_f_g_h"},
        UniqueCase{"apostrophes_at_the_ends", u"'quoted'", {}, u"_quoted_"},
        UniqueCase{"empty", u"", {}, u"Sheet"},
        UniqueCase{"empty_taken", u"", {u"sheet"}, u"Sheet (2)"},
        UniqueCase{"reserved", u"History", {}, u"History (2)"},
        UniqueCase{"cut", repeat(u"長", 40), {}, repeat(u"長", 31)},
        UniqueCase{"cut_before_the_number", repeat(u"長", 40), {repeat(u"長", 31)}, repeat(u"長", 27) + u" (2)"},
        UniqueCase{"cut_not_inside_a_pair", u"a" + repeat(u"𠮷", 20), {}, u"a" + repeat(u"𠮷", 15)},
        UniqueCase{"cut_before_the_number_not_inside_a_pair", repeat(u"𠮷", 20), {repeat(u"𠮷", 15)},
                   repeat(u"𠮷", 13) + u" (2)"},
        UniqueCase{"cut_leaves_an_apostrophe_last", repeat(u"x", 30) + u"'y", {}, repeat(u"x", 30) + u"_"},
        UniqueCase{"lone_surrogate", std::u16string(u"a") + char16_t(0xDC00) + u"b", {}, u"a_b"}),
    [](const ::testing::TestParamInfo<UniqueCase> &info) { return std::string(info.param.name); });

// Texts for a range, with the storage the array's views point into.
struct Texts {
    std::vector<std::u16string> storage;
    TextArray array;
};

Texts texts(int rows, int cols, std::u16string_view prefix)
{
    Texts t;
    t.storage.reserve(std::size_t(rows) * cols);
    t.array.resize(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            t.array.at(r, c) = t.storage.emplace_back(std::u16string(prefix) + char16_t(u'A' + r) + char16_t(u'a' + c));
    return t;
}

// The elements named `tag` inside the part's `list` element, in order.
std::vector<std::string> elements(const std::string &part, const std::string &list, const std::string &tag)
{
    const std::size_t from = part.find("<" + list), to = part.find("</" + list + ">");
    std::vector<std::string> out;
    if (from == std::string::npos || to == std::string::npos)
        return out;
    const std::string body = part.substr(from, to - from);
    const std::regex element("<" + tag + "\\b(?:[^>]*/>|[\\s\\S]*?</" + tag + ">)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), element); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// The value of the attribute in the element's first tag; empty when it has none.
std::string attribute(const std::string &element, const std::string &name)
{
    std::smatch m;
    const std::string head = element.substr(0, element.find('>'));
    return std::regex_search(head, m, std::regex("\\b" + name + "=\"([^\"]*)\"")) ? m[1].str() : std::string();
}

// How a cell of a written sheet looks, from styles.xml: its fill's colour, its font's name,
// colour and weight, and its number format.
struct Look {
    std::string fill, fontName, fontColor, numFmt;
    bool bold = false;
};

struct WrittenBook {
    std::map<std::string, std::string> parts;

    // The cell's style index in the sheet's part, "" for the default; "none" when no such cell.
    std::string styleOf(int sheet, const std::string &ref) const
    {
        const std::string &xml = parts.at("xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
        std::smatch m;
        if (!std::regex_search(xml, m, std::regex("<c r=\"" + ref + "\"([^>]*)>")))
            return "none";
        return attribute("<c" + m[1].str() + ">", "s");
    }

    Look look(int sheet, const std::string &ref) const
    {
        const std::string &styles = parts.at("xl/styles.xml");
        const auto xfs = elements(styles, "cellXfs", "xf");
        const std::string s = styleOf(sheet, ref);
        const std::string &xf = xfs.at(s.empty() ? 0 : std::stoul(s));
        Look look;
        const std::string fill = elements(styles, "fills", "fill").at(std::stoul(attribute(xf, "fillId")));
        if (fill.find("patternType=\"solid\"") != std::string::npos)
            look.fill = attribute(fill.substr(fill.find("<fgColor")), "rgb");
        const std::string font = elements(styles, "fonts", "font").at(std::stoul(attribute(xf, "fontId")));
        look.fontName = attribute(font.substr(font.find("<name")), "val");
        if (font.find("<color rgb") != std::string::npos)
            look.fontColor = attribute(font.substr(font.find("<color rgb")), "rgb");
        look.bold = font.find("<b/>") != std::string::npos;
        look.numFmt = attribute(xf, "numFmtId");
        return look;
    }
};

constexpr std::uint32_t kRemoved = 0xD9D9D9, kAdded = 0xE2EFDA, kChanged = 0xFFF2CC, kRed = 0xC00000;

// The export's shape on the first sheet: a header, texts in a font, sizes and amounts, rows
// coloured as a comparison colours them; a small table on a second sheet with a bold header.
void fillBook(XlsxBook &book)
{
    book.setFontName({0, 0, 3, 6}, u"ＭＳ ゴシック");
    book.setColumnWidth({0, 0, 0, 0}, 30);
    book.setValue({0, 0, 1, 6}, texts(7, 2, u"行").array);
    Int32Array sizes;
    sizes.resize(6, 1);
    CurrencyArray amounts;
    amounts.resize(6, 1);
    for (int r = 0; r < 6; ++r) {
        sizes.at(r, 0) = r * 100;
        amounts.at(r, 0) = Currency{r * 15000LL};
    }
    book.setValue({2, 1, 2, 6}, sizes);
    book.setValue({3, 1, 3, 6}, amounts);
    book.freezeRowsAbove(1);
    book.setRowStyle(1, 2, RowStyle{kRemoved, {}, false});
    book.setRowStyle(3, 5, RowStyle{kAdded, {}, false});
    // Overrides the middle of the stretch before: rows 3 and 5 keep theirs.
    book.setRowStyle(4, 4, RowStyle{kChanged, kRed, false});
    book.setRowStyle(6, 6, RowStyle{kRemoved, {}, false});

    XlsxSheet &table = book.addSheet(u"集計");
    table.setColumnWidth({0, 0, 1, 0}, 12);
    table.setValue({0, 0, 1, 0}, texts(1, 2, u"見出し").array);
    table.setValue({0, 1, 0, 2}, texts(2, 1, u"種類").array);
    Int32Array counts;
    counts.resize(2, 1);
    counts.at(0, 0) = 3;
    counts.at(1, 0) = 12;
    table.setValue({1, 1, 1, 2}, counts);
    table.setRowStyle(0, 0, RowStyle{{}, {}, true});
    table.freezeRowsAbove(1);
    table.setAutofilter({0, 0, 1, 2});
}

TEST(XlsxSheets, EachSheetInItsOwnPart)
{
    TempDir dir;
    const fs::path file = dir / "book.xlsx";
    XlsxBook book;
    fillBook(book);
    book.addSheet(u"写真 (2)").setValue({1, 1, 1, 1}, texts(1, 1, u"x").array);
    EXPECT_EQ(book.sheetCount(), 3);
    EXPECT_EQ(book.sheetNames(), (std::vector<std::u16string>{u"Sheet1", u"集計", u"写真 (2)"}));
    book.save(file);
    const WrittenBook written{qm::test::xlsxParts(file)};

    const std::string &workbook = written.parts.at("xl/workbook.xml");
    const auto sheets = elements(workbook, "sheets", "sheet");
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(attribute(sheets[0], "name"), "Sheet1");
    EXPECT_EQ(attribute(sheets[1], "name"), "集計");
    EXPECT_EQ(attribute(sheets[2], "name"), "写真 (2)");

    const std::string &second = written.parts.at("xl/worksheets/sheet2.xml");
    EXPECT_NE(second.find("<autoFilter ref=\"A1:B3\"/>"), std::string::npos);
    EXPECT_NE(second.find("topLeftCell=\"A2\""), std::string::npos);
    EXPECT_NE(second.find("width=\"12.7"), std::string::npos);
    EXPECT_NE(second.find("見出しAb"), std::string::npos);
    EXPECT_NE(second.find("<c r=\"B3\"><v>12</v></c>"), std::string::npos);
    const std::string &third = written.parts.at("xl/worksheets/sheet3.xml");
    EXPECT_NE(third.find("<c r=\"B2\""), std::string::npos);
    EXPECT_EQ(third.find("<pane"), std::string::npos);
    // The first sheet keeps its own settings, the others' do not leak into it.
    const std::string &first = written.parts.at("xl/worksheets/sheet1.xml");
    EXPECT_EQ(first.find("<autoFilter"), std::string::npos);
    EXPECT_EQ(first.find("見出し"), std::string::npos);
}

TEST(XlsxSheets, RowStylesCombineWithTheCellsFormats)
{
    TempDir dir;
    const fs::path file = dir / "book.xlsx";
    XlsxBook book;
    fillBook(book);
    book.save(file);
    const WrittenBook written{qm::test::xlsxParts(file)};

    struct Expect {
        const char *ref;
        std::string fill, fontColor, numFmt;
    };
    // Text cells keep the font, numbers their format; rows without a style have no fill.
    const Expect expected[] = {
        {"A1", "", "", "0"},          {"A2", "FFD9D9D9", "", "0"},  {"C2", "FFD9D9D9", "", "0"},
        {"D3", "FFD9D9D9", "", "164"}, {"B4", "FFE2EFDA", "", "0"}, {"A5", "FFFFF2CC", "FFC00000", "0"},
        {"D5", "FFFFF2CC", "FFC00000", "164"}, {"C6", "FFE2EFDA", "", "0"}, {"A7", "FFD9D9D9", "", "0"},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.ref);
        const Look look = written.look(1, e.ref);
        EXPECT_EQ(look.fill, e.fill);
        EXPECT_EQ(look.fontColor, e.fontColor);
        EXPECT_EQ(look.numFmt, e.numFmt);
        EXPECT_EQ(look.fontName, "ＭＳ ゴシック");
        EXPECT_FALSE(look.bold);
    }
    EXPECT_NE(written.parts.at("xl/styles.xml").find("formatCode=\"0.0000\""), std::string::npos);
    // Formats are shared: one per distinct look, not one per row.
    EXPECT_EQ(written.styleOf(1, "A2"), written.styleOf(1, "A3"));
    EXPECT_EQ(written.styleOf(1, "A2"), written.styleOf(1, "A7"));
    EXPECT_EQ(written.styleOf(1, "A4"), written.styleOf(1, "A6"));
    EXPECT_NE(written.styleOf(1, "A2"), written.styleOf(1, "D2"));
    const std::string &styles = written.parts.at("xl/styles.xml");
    // The default, the font alone, and per fill a text and a currency look: 2 + 3 * 2 + the
    // second sheet's bold header and its numbers without a style.
    EXPECT_EQ(elements(styles, "cellXfs", "xf").size(), 9u);
    EXPECT_EQ(elements(styles, "fills", "fill").size(), 2u + 3u);

    // The second sheet's header is bold in the default font, its other rows plain.
    const Look header = written.look(2, "B1");
    EXPECT_TRUE(header.bold);
    EXPECT_EQ(header.fill, "");
    EXPECT_FALSE(written.look(2, "B2").bold);
    EXPECT_EQ(written.styleOf(2, "B2"), "");
}

TEST(XlsxSheets, ClearedStylesAndBlankCellsInAStyledRow)
{
    TempDir dir;
    const fs::path file = dir / "book.xlsx";
    XlsxBook book;
    // Cells only in the first row and column: a styled row fills the sheet's columns anyway.
    book.setValue({0, 0, 2, 0}, texts(1, 3, u"t").array);
    book.setValue({0, 1, 0, 3}, texts(3, 1, u"u").array);
    book.setRowStyle(0, 3, RowStyle{0x000000, 0xFFFFFF, false});
    book.setRowStyle(2, 2, RowStyle{});
    book.save(file);
    const WrittenBook written{qm::test::xlsxParts(file)};
    // Black is a colour of its own, not "none".
    EXPECT_EQ(written.look(1, "A1").fill, "FF000000");
    EXPECT_EQ(written.look(1, "A1").fontColor, "FFFFFFFF");
    EXPECT_EQ(written.look(1, "C4").fill, "FF000000");
    EXPECT_EQ(written.styleOf(1, "A3"), "");
    EXPECT_EQ(written.styleOf(1, "C3"), "none");
}

TEST(XlsxSheets, RefusesWhatTheFormatCannotHold)
{
    XlsxBook book;
    book.addSheet(u"集計");
    EXPECT_THROW(book.addSheet(u"sheet1"), ExcelError);
    EXPECT_THROW(book.addSheet(u"集計"), ExcelError);
    EXPECT_THROW(book.addSheet(u"a/b"), ExcelError);
    EXPECT_THROW(book.addSheet(u""), ExcelError);
    EXPECT_THROW(book.setFirstSheetName(u"集計"), ExcelError);
    book.setFirstSheetName(u"SHEET1");
    book.setFirstSheetName(u"比較");
    book.addSheet(u"Sheet1");
    EXPECT_EQ(book.sheetNames(), (std::vector<std::u16string>{u"比較", u"集計", u"Sheet1"}));
    EXPECT_THROW(book.sheet(3), ExcelError);
    EXPECT_THROW(book.setRowStyle(0, 0, RowStyle{0x1000000, {}, false}), ExcelError);
    EXPECT_THROW(book.setRowStyle(2, 1, RowStyle{0xFF, {}, false}), ExcelError);
    EXPECT_THROW(book.sheet(1).setRowStyle(-1, 1, RowStyle{0xFF, {}, false}), ExcelError);
}

// LibreOffice reads the book: every sheet, the names and the fills survive its own save.
TEST(XlsxSheets, LibreOfficeOpensIt)
{
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no soffice";
    TempDir dir;
    const fs::path file = dir / "book.xlsx";
    {
        XlsxBook book;
        fillBook(book);
        book.setFirstSheetName(u"比較");
        book.save(file);
    }
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const std::string office = "HOME='" + (dir / "home").string() + "' timeout 600 soffice -env:UserInstallation=file://"
                               + (dir / "profile").string() + " --headless --convert-to ";
    const std::string to = " --outdir '" + out.string() + "' '" + file.string() + "' >/dev/null 2>&1";
    // UTF-8 text, comma separated, quoted with '"'.
    ASSERT_EQ(std::system((office + "'csv:Text - txt - csv (StarCalc):44,34,76'" + to).c_str()), 0);
    const std::string csv = qm::test::readAll(out / "book.csv");
    EXPECT_NE(csv.find("行Aa"), std::string::npos);
    ASSERT_EQ(std::system((office + "xlsx" + to).c_str()), 0);
    const auto resaved = qm::test::xlsxParts(out / "book.xlsx");
    const auto sheets = elements(resaved.at("xl/workbook.xml"), "sheets", "sheet");
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(attribute(sheets[0], "name"), "比較");
    EXPECT_EQ(attribute(sheets[1], "name"), "集計");
    const std::string &styles = resaved.at("xl/styles.xml");
    for (const char *rgb : {"FFD9D9D9", "FFE2EFDA", "FFFFF2CC"})
        EXPECT_NE(styles.find(rgb), std::string::npos) << rgb;
}

}  // namespace
