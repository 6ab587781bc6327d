// Quillmark — quillmark-export --totals and --summary: the rows' totals and the summary sheet.
#include "RunTotals.h"

#include "ExportCommand.h"

#include "export/Fnc_ExcelCnv.h"
#include "os/FileError.h"
#include "workbook/SheetName.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qm::cli {

namespace {

// Wide enough for a size of many terabytes, or a heading.
constexpr std::int32_t kNumberWidth = 14;
constexpr std::int32_t kStampWidth = 18;
constexpr std::int32_t kNameWidth = 40;
constexpr int kSummaryColumns = 5;  // the widest table: name, folders, files, bytes, stamp
constexpr std::size_t kLineEnd = 2;  // "}\n" after a line's last field

// Texts and numbers of one summary row; a text of a cell with a number is ignored.
struct Cell {
    std::u16string text;
    std::optional<double> number;
};

// Writes the cells from column 0 on, each by its place in the list. A cell with neither number nor
// text is left unwritten but still takes up its column, so the cells after it do not move left.
void putRow(platform::XlsxSheet &sheet, int row, const std::vector<Cell> &cells, bool bold = false)
{
    for (int c = 0; c < int(cells.size()); ++c) {
        const Cell &cell = cells[std::size_t(c)];
        // The rectangle is first column, first row, last column, last row, both ends included; one
        // cell therefore names its column and row twice.
        const platform::CellRect at{c, row, c, row};
        if (cell.number) {
            platform::ValueArray<double> value;
            value.resize(1, 1);
            value.at(0, 0) = *cell.number;
            sheet.setValue(at, value);
        } else if (!cell.text.empty()) {
            platform::TextArray value;
            value.resize(1, 1);
            value.at(0, 0) = cell.text;
            sheet.setValue(at, value);
        }
    }
    if (bold)
        sheet.setRowStyle(row, row, platform::RowStyle{std::nullopt, std::nullopt, true});
}

Cell text(const QString &s)
{
    return {s.toStdU16String(), std::nullopt};
}

Cell number(std::uint64_t n)
{
    // A double holds whole numbers exactly up to 2^53, about 9 PB when counted in bytes; larger
    // counts are rounded.
    return {{}, double(n)};
}

Cell pathCell(const std::string &path)
{
    return text(QString::fromUtf8(path.data(), qsizetype(path.size())));
}

// The grid's form of a time stamp, in local time.
Cell stampCell(const std::optional<std::int64_t> &seconds)
{
    // A folder with no known time gets an empty cell, not a date in 1970.
    if (!seconds)
        return {};
    return text(QDateTime::fromSecsSinceEpoch(*seconds).toString(u"yyyy.MM.dd hh:mm"_s));
}

}  // namespace

namespace {

// The counting's key of a row: its searched folder's index, then its grid row.
constexpr int kRootShift = 32;

// Packs both numbers into one integer that sorts by folder first and then by row: folder 1, row 5
// gives 4294967296 + 5 = 4294967301. The constructor's callback takes it apart again, so both must
// change together.
std::int64_t rowKey(int root, int row)
{
    // The unsigned cast keeps a row's sign from spreading into the upper half, where the folder's
    // index is.
    return (std::int64_t(root) << kRootShift) | std::uint32_t(row);
}

}  // namespace

RunTotals::RunTotals()
    : m_tree([this](std::int64_t key, const FolderTotals &totals) {
          // The counting hands back the key that row() gave it. Totals for a key without an entry
          // in m_rows are dropped.
          if (const std::size_t at = indexOf(int(key >> kRootShift), int(key & 0xffffffff)); at != kNoRow)
              m_rows[at].totals = totals;
      })
{
}

void RunTotals::beginRoot(std::string label)
{
    // m_root starts at -1, so the first folder gets index 0. This call must come before the
    // folder's first row(), which stores m_root with each entry.
    ++m_root;
    m_tree.beginRoot(std::move(label));
}

// A binary search, which holds only while m_rows is sorted by rowKey. row() just appends, so the
// search must report a folder's rows in rising order.
std::size_t RunTotals::indexOf(int root, int row) const
{
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), rowKey(root, row),
                                     [](const Row &r, std::int64_t key) { return rowKey(r.root, r.row) < key; });
    return at != m_rows.end() && at->root == root && at->row == row ? std::size_t(at - m_rows.begin()) : kNoRow;
}

void RunTotals::row(int row, int col, std::string_view name, const platform::DirEntry &entry)
{
    // Without stat data both stay unset, which differs from a size of 0. A folder passes on its
    // time but not its entry's size.
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> time;
    if (entry.hasStat) {
        time = entry.mtime;
        if (!entry.isDir)
            size = std::uint64_t(entry.size);
    }
    // The entry is stored before the counting hears of the row, since the callback can only fill
    // in totals for a row it finds in m_rows.
    if (entry.isDir)
        m_rows.push_back({m_root, row, {}});
    m_tree.add(rowKey(m_root, row), col, name, entry.isDir, size, time);
}

// The pointer goes into m_rows, so it is valid only until the next row() call, which may move the
// entries.
const FolderTotals *RunTotals::of(int root, int row) const
{
    const std::size_t at = indexOf(root, row);
    return at != kNoRow ? &m_rows[at].totals : nullptr;
}

void RunTotals::appendCsvFields(std::string &record, int root, int row) const
{
    const FolderTotals *totals = of(root, row);
    if (!totals) {
        // Two empty fields keep the record's column count the same for files and folders.
        record += ",,";
        return;
    }
    record += ',';
    record += std::to_string(totals->bytes);
    record += ',';
    record += std::to_string(totals->files);
}

// The line must come without its closing brace, because the fields are simply appended at its end.
void RunTotals::appendJsonFields(std::string &line, int root, int row) const
{
    if (const FolderTotals *totals = of(root, row)) {
        line += ",\"total_size\":";
        line += std::to_string(totals->bytes);
        line += ",\"total_files\":";
        line += std::to_string(totals->files);
    }
}

// Uses m_root, so it must run after a folder's search and before the next beginRoot(); run() calls
// the sink's endFolder() in between.
void RunTotals::writeColumns(platform::XlsxSheet &sheet, int col, int rows) const
{
    const std::u16string size = totalSizeHeading().toStdU16String(), files = totalFilesHeading().toStdU16String();
    platform::TextArray headings;
    headings.resize(1, kTotalsColumns);
    headings.at(0, 0) = size;
    headings.at(0, 1) = files;
    sheet.setValue({col, 0, col + 1, 0}, headings);
    sheet.setFontName({col, 0, col + 1, std::max(rows - 1, 0)}, kSheetFontName);
    sheet.setColumnWidth({col, 0, col + 1, 0}, kNumberWidth);
    // The searched folder's rows, one write for each run of folder rows that follow one another.
    const auto first = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row &r) { return r.root == m_root; });
    const std::size_t last = std::size_t(
        std::find_if(first, m_rows.end(), [&](const Row &r) { return r.root != m_root; }) - m_rows.begin());
    // Folder rows 1, 2, 5, 6 and 7 make two writes, rows 1 to 2 and 5 to 7. The rows between
    // belong to files and their cells stay untouched. With no folder rows the loop does not run.
    for (std::size_t i = std::size_t(first - m_rows.begin()); i < last;) {
        std::size_t end = i + 1;
        while (end < last && m_rows[end].row == m_rows[end - 1].row + 1)
            ++end;
        platform::ValueArray<double> values;
        values.resize(int(end - i), kTotalsColumns);
        for (std::size_t k = i; k < end; ++k) {
            values.at(int(k - i), 0) = double(m_rows[k].totals.bytes);
            values.at(int(k - i), 1) = double(m_rows[k].totals.files);
        }
        sheet.setValue({col, m_rows[i].row, col + 1, m_rows[end - 1].row}, values);
        i = end;
    }
}

std::optional<QString> totalsRefusal(const Options &o, const Output &out)
{
    if (o.summary && out.format != Format::Xlsx)
        return u"--summary の「集計」シートは xlsx にだけ書き出せます。csv と jsonl には --totals を使ってください。"_s;
    return std::nullopt;
}

void addSummarySheet(platform::XlsxBook &book, const TreeSummary &summary)
{
    // A folder's sheet may have the name already.
    platform::XlsxSheet &sheet = book.addSheet(platform::uniqueSheetName(u"集計", book.sheetNames()));
    // One counter runs through all three tables. With three extensions the headings are in row 0,
    // the data in rows 1 to 3, row 4 stays blank and the next headings go into row 5.
    int row = 0;
    putRow(sheet, row++, {text(u"拡張子"_s), text(u"ファイル数"_s), text(u"合計サイズ"_s)}, true);
    for (const TreeSummary::Extension &ext : summary.extensionsByBytes())
        putRow(sheet, row++,
               {ext.name.empty() ? text(u"（拡張子なし）"_s) : pathCell(ext.name), number(ext.files), number(ext.bytes)});
    ++row;
    putRow(sheet, row++,
           {text(u"最上位のフォルダー"_s), text(u"フォルダー数"_s), text(u"ファイル数"_s), text(u"合計サイズ"_s),
            text(u"最新の更新日時"_s)},
           true);
    for (const TreeSummary::TopLevel &top : summary.topLevel) {
        const FolderTotals &t = top.folder.totals;
        Cell name = pathCell(top.folder.path);
        if (top.direct)
            name.text += u"（直下のファイル）";
        putRow(sheet, row++, {name, number(t.folders), number(t.files), number(t.bytes), stampCell(t.newest)});
    }
    ++row;
    putRow(sheet, row++,
           {text(u"大きいフォルダー（上位 %1）"_s.arg(TreeSummary::kLargestFolders)), text(u"合計サイズ"_s),
            text(u"ファイル数"_s)},
           true);
    for (const TreeSummary::Folder &folder : summary.largest)
        putRow(sheet, row++, {pathCell(folder.path), number(folder.totals.bytes), number(folder.totals.files)});
    // After the last table the counter is one past the last written row, hence the minus one.
    sheet.setFontName({0, 0, kSummaryColumns - 1, std::max(row - 1, 0)}, kSheetFontName);
    sheet.setColumnWidth({0, 0, 0, 0}, kNameWidth);
    sheet.setColumnWidth({1, 0, kSummaryColumns - 2, 0}, kNumberWidth);
    sheet.setColumnWidth({kSummaryColumns - 1, 0, kSummaryColumns - 1, 0}, kStampWidth);
}

std::pair<int, int> ReportRows::next()
{
    // A loop, not a single step, because a folder without records shares its start with the next
    // one. With starts 0, 3, 3 the record at index 3 belongs to folder 2, row 1, and folder 1 is
    // passed over.
    while (std::size_t(m_folder + 1) < m_starts.size() && m_index >= m_starts[std::size_t(m_folder + 1)])
        ++m_folder;
    const std::int64_t start = m_starts.empty() ? 0 : m_starts[std::size_t(std::max(m_folder, 0))];
    const int row = int(m_index - start) + 1;
    ++m_index;
    return {std::max(m_folder, 0), row};
}

// On a stop this returns normally with only part of the lines copied, so a caller must check
// g_signal before using the result, as writeReport does before it places the file.
void copyLinesWithTotals(platform::BufferedFile &spool, const std::vector<std::uint32_t> &lengths,
                         const std::vector<std::int64_t> &folderStarts, platform::BufferedFile &out,
                         const RunTotals &totals)
{
    spool.rewind();
    std::string line;
    ReportRows rows(folderStarts);
    // A stop ends the copy as it ends the CSV's; the caller tells it.
    for (std::size_t i = 0; i < lengths.size() && g_signal == 0; ++i) {
        line.resize(lengths[i]);
        // A short read or a line too short for its ending throws; otherwise the substr below would
        // start from a wrapped-around position.
        if (!spool.read(line.data(), line.size()) || line.size() < kLineEnd)
            throw platform::FileError(platform::FileOp::Write, spool.path(), platform::kIncompleteFile);
        std::string end = line.substr(line.size() - kLineEnd);
        line.resize(line.size() - kLineEnd);
        // Every line must take its turn here, file lines too, or all later lines would get the
        // totals of the wrong rows.
        const auto [folder, row] = rows.next();
        totals.appendJsonFields(line, folder, row);
        line += end;
        out.write(line);
    }
}

}  // namespace qm::cli
