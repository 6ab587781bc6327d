// Quillmark — quillmark-export --compare into a workbook: the sheet 「比較」.
#include "CompareSheet.h"

#include "CompareRows.h"

#include "export/Fnc_ExcelCnv.h"
#include "workbook/SheetName.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace qm::cli {

namespace {

// Rows and columns from 0. The dates on top, a blank row, the counts' table, a blank row, the
// folders that grew most.
constexpr int kOldRow = 0, kNewRow = 1;
constexpr int kCountsHeaderRow = 3;
constexpr int kGapRows = 1;
constexpr int kNameColumn = 0, kDateColumn = 1, kSourceColumn = 2;
// Widths in characters: the names' column from its longest text within these bounds (a long
// path spills over the empty cells beside it); a number of many digits, or its heading.
constexpr int kNarrowestName = 12, kWidestName = 60;
constexpr std::int32_t kNumberWidth = 14;

std::u16string_view view(const QString &text)
{
    return {reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())};
}

// One column of a table of counts: its heading and its value in a ChangeCounts.
struct CountColumn {
    const char16_t *heading;
    std::function<double(const ChangeCounts &)> value;
};

const std::vector<CountColumn> &countColumns()
{
    static const std::vector<CountColumn> columns = {
        {u"追加（件）", [](const ChangeCounts &c) { return double(c.added); }},
        {u"追加（バイト）", [](const ChangeCounts &c) { return double(c.addedBytes); }},
        {u"削除（件）", [](const ChangeCounts &c) { return double(c.removed); }},
        {u"削除（バイト）", [](const ChangeCounts &c) { return double(c.removedBytes); }},
        {u"変更（件）", [](const ChangeCounts &c) { return double(c.changed); }},
        {u"大きく（件）", [](const ChangeCounts &c) { return double(c.grown); }},
        {u"大きく（バイト）", [](const ChangeCounts &c) { return double(c.grownBytes); }},
        {u"小さく（件）", [](const ChangeCounts &c) { return double(c.shrunk); }},
        {u"小さく（バイト）", [](const ChangeCounts &c) { return double(c.shrunkBytes); }},
        {u"変化なし（件）", [](const ChangeCounts &c) { return double(c.unchanged); }},
        {u"増減（バイト）", [](const ChangeCounts &c) { return double(c.netBytes()); }},
    };
    return columns;
}

class SheetCells {
public:
    explicit SheetCells(platform::XlsxSheet &sheet) : m_sheet(sheet) {}

    // Texts down column `col` from row `row`.
    void texts(int col, int row, const std::vector<QString> &cells)
    {
        if (cells.empty())
            return;
        platform::TextArray values;
        values.resize(int(cells.size()), 1);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            values.at(int(i), 0) = view(cells[i]);
            m_widest = std::max(m_widest, col == kNameColumn ? int(cells[i].size()) : 0);
        }
        put({col, row, col, row + int(cells.size()) - 1}, values);
    }
    void text(int col, int row, const QString &cell) { texts(col, row, {cell}); }
    // Headings across row `row` from column `col`, in bold.
    void headings(int col, int row, const std::vector<QString> &cells)
    {
        platform::TextArray values;
        values.resize(1, int(cells.size()));
        for (std::size_t i = 0; i < cells.size(); ++i)
            values.at(0, int(i)) = view(cells[i]);
        put({col, row, col + int(cells.size()) - 1, row}, values);
        platform::RowStyle bold;
        bold.bold = true;
        m_sheet.setRowStyle(row, row, bold);
        if (col == kNameColumn)
            m_widest = std::max(m_widest, int(cells.front().size()));
    }
    // Numbers down column `col` from row `row`.
    void numbers(int col, int row, const std::vector<double> &cells)
    {
        if (cells.empty())
            return;
        platform::NumberArray values;
        values.resize(int(cells.size()), 1);
        std::copy(cells.begin(), cells.end(), values.items.begin());
        put({col, row, col, row + int(cells.size()) - 1}, values);
    }
    void widths(int lastCol)
    {
        m_sheet.setColumnWidth({kNameColumn, 0, kNameColumn, 0}, std::clamp(m_widest, kNarrowestName, kWidestName));
        m_sheet.setColumnWidth({kNameColumn + 1, 0, lastCol, 0}, kNumberWidth);
    }

private:
    // The values into `rect`, in the grid's font.
    template <class Values>
    void put(const platform::CellRect &rect, const Values &values)
    {
        m_sheet.setValue(rect, values);
        m_sheet.setFontName(rect, kSheetFontName);
    }

    platform::XlsxSheet &m_sheet;
    int m_widest = 0;
};

// The table of counts from row `row`: its headings, 全体, then each top-level entry. Returns the
// row after it.
int countsTable(SheetCells &cells, int row, const CompareSummary &s)
{
    std::vector<QString> headings{u"フォルダー"_s};
    for (const CountColumn &c : countColumns())
        headings.push_back(QString::fromUtf16(c.heading));
    cells.headings(kNameColumn, row++, headings);
    std::vector<QString> names{u"全体"_s};
    std::vector<const ChangeCounts *> counts{&s.total};
    for (const auto &[top, c] : s.topLevel) {
        names.push_back(topLevelName(top));
        counts.push_back(&c);
    }
    cells.texts(kNameColumn, row, names);
    for (std::size_t k = 0; k < countColumns().size(); ++k) {
        std::vector<double> values;
        for (const ChangeCounts *c : counts)
            values.push_back(countColumns()[k].value(*c));
        cells.numbers(kNameColumn + 1 + int(k), row, values);
    }
    return row + int(names.size());
}

}  // namespace

void addCompareSheet(platform::XlsxBook &book, const CompareSummary &s, const QString &oldReport,
                     const QString &folder)
{
    const std::u16string name = platform::uniqueSheetName(u"比較", book.sheetNames());
    SheetCells cells(book.addSheet(name));
    cells.texts(kNameColumn, kOldRow, {u"前回"_s, u"今回"_s});
    cells.texts(kDateColumn, kOldRow, {compareDateText(s.oldDate), compareDateText(s.newDate)});
    cells.text(kSourceColumn, kOldRow, oldReport);
    cells.text(kSourceColumn, kNewRow, folder);

    int row = countsTable(cells, kCountsHeaderRow, s) + kGapRows;
    cells.headings(kNameColumn, row++,
                   {u"増えたフォルダー（直下のファイルの増減、上位 %1）"_s.arg(CompareSummary::kMostGrown),
                    u"増えたバイト"_s});
    std::vector<QString> grown;
    std::vector<double> bytes;
    for (const FolderGrowth &g : s.mostGrown) {
        grown.push_back(grownFolderName(g.path));
        bytes.push_back(double(g.bytes));
    }
    cells.texts(kNameColumn, row, grown);
    cells.numbers(kNameColumn + 1, row, bytes);
    cells.widths(kNameColumn + int(countColumns().size()));
}

}  // namespace qm::cli
