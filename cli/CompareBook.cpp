// Quillmark — quillmark-export --compare into a workbook: the sheet's rows and their colours.
#include "CompareBook.h"

#include "export/Fnc_ExcelCnv.h"
#include "search/ResultColumns.h"
#include "workbook/XlsxLimits.h"

#include <QStringView>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace qm::cli {

namespace {

// The colours of the states, as a spreadsheet's own light table colours: the eye finds the
// added and changed rows, and a removed row reads as gone.
namespace looks {
constexpr std::uint32_t kAddedFill = 0xE2EFDA;    // light green
constexpr std::uint32_t kChangedFill = 0xFFF2CC;  // light yellow
constexpr std::uint32_t kRemovedFill = 0xEDEDED;  // light grey...
constexpr std::uint32_t kRemovedText = 0x808080;  // ...under grey text
}  // namespace looks

// The lead columns: the state, and with time stamps the earlier stamp and size.
constexpr int kStateOnly = 1;
constexpr int kStateAndOld = 3;
constexpr int kStateColumn = 1, kOldStampColumn = 2, kOldSizeColumn = 3;  // sheet grid columns
// Widths in characters: two full-width characters each take two, and the filter's button a
// little more; a stamp "2026.12.18 11:22"; a size of nine places under its heading.
constexpr std::int32_t kStateWidth = 6;
constexpr std::int32_t kOldStampWidth = 16;
constexpr std::int32_t kOldSizeWidth = 12;
constexpr int kDeepestNoted = std::numeric_limits<std::uint16_t>::max();

// A sheet row on its way through the --changes-only filter, as one string: the search's grid
// row (-1 for OLD's row), the depth, the state, then each cell from sheet column 1 as its length
// and its UTF-16 units.
struct RowHead {
    std::int32_t gridRow;
    std::int32_t depth;
    RowState state;
};

template <class T>
void appendRaw(std::string &out, const T &value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

template <class T>
T readRaw(const std::string &in, std::size_t &at)
{
    T value;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

void appendCell(std::string &out, const QString &cell)
{
    appendRaw(out, std::uint32_t(cell.size()));
    out.append(reinterpret_cast<const char *>(cell.utf16()), std::size_t(cell.size()) * sizeof(char16_t));
}

platform::RowStyle styleOf(RowState state)
{
    platform::RowStyle style;
    switch (state) {
    case RowState::Added: style.fill = looks::kAddedFill; break;
    case RowState::Changed: style.fill = looks::kChangedFill; break;
    case RowState::Removed:
        style.fill = looks::kRemovedFill;
        style.fontColor = looks::kRemovedText;
        break;
    case RowState::Unchanged: break;
    }
    return style;
}

}  // namespace

CompareBookRows::CompareBookRows(CompareRows &rows, const TIniFlData &settings, const RowNotes &notes,
                                 platform::XlsxBook &book)
    : m_compare(rows), m_settings(settings), m_searchNotes(notes), m_book(book),
      m_lead(settings.TmStamp ? kStateAndOld : kStateOnly), m_rows(1, 1)
{
    widen(m_lead + startColumnCount(settings.TmStamp));
    m_rows.setCell(kStateColumn, 0, stateHeading());
    if (m_lead == kStateAndOld) {
        m_rows.setCell(kOldStampColumn, 0, oldStampHeading());
        m_rows.setCell(kOldSizeColumn, 0, oldSizeHeading());
    }
}

void CompareBookRows::widen(int cols)
{
    const int was = m_rows.ColCount();
    if (cols <= was)
        return;
    m_rows.setColCount(cols);
    for (int c = std::max(was, m_lead + 1); c < cols; ++c)
        m_rows.setCell(c, 0, columnHeading(c - m_lead));
}

void CompareBookRows::rowWritten(int row, int col, const std::string &folder, std::string_view name,
                                 const platform::DirEntry &entry)
{
    // OLD's rows that go before this one follow the rows before it, all taken by now.
    const ReportEntry *old = nullptr;
    const RowState state =
        m_compare.next(folder, name, col, entry, [&](const ReportEntry &o) { putRemoved(o); }, &old);
    m_written = {row, col, entry.isDir, state, old};
}

void CompareBookRows::take(TStringGrid &grid, int last)
{
    for (; m_next <= last; ++m_next) {
        // The blank row of a search that listed nothing has no state: it is left out.
        if (m_written.row != m_next) {
            grid.releaseRow(m_next);
            continue;
        }
        m_record.clear();
        appendRaw(m_record, RowHead{m_next, m_written.depth, m_written.state});
        appendCell(m_record, stateWord(m_written.state));
        if (m_lead == kStateAndOld) {
            const ReportEntry *old = m_written.state == RowState::Changed ? m_written.old : nullptr;
            appendCell(m_record, old && old->stampMinute ? gridStamp(*old) : QString());
            appendCell(m_record, old && old->size ? gridSize(*old->size) : QString());
        }
        int end = grid.ColCount() - 1;
        while (end > 0 && grid.Cells(end, m_next).isEmpty())
            --end;
        for (int c = 1; c <= end; ++c)
            appendCell(m_record, grid.Cells(c, m_next));
        putRow(m_record, m_written.depth, m_written.folder, m_written.state);
        grid.releaseRow(m_next);
    }
}

void CompareBookRows::finish(TStringGrid &grid)
{
    take(grid, grid.RowCount() - 1);
    m_compare.finish([&](const ReportEntry &old) { putRemoved(old); });
}

void CompareBookRows::putRemoved(const ReportEntry &old)
{
    std::string record;
    appendRaw(record, RowHead{-1, old.depth, RowState::Removed});
    appendCell(record, stateWord(RowState::Removed));
    for (int c = 1; c < m_lead; ++c)
        appendCell(record, QString());
    for (const QString &cell : removedCells(old, m_settings))
        appendCell(record, cell);
    putRow(record, old.depth, old.kind == EntryKind::Folder, RowState::Removed);
}

void CompareBookRows::putRow(std::string &record, int depth, bool folder, RowState state)
{
    m_compare.put(depth, folder, state, std::move(record), 0, [&](const std::string &r, int) { addRow(r); });
}

void CompareBookRows::addRow(const std::string &record)
{
    const int row = m_rows.RowCount();
    if (row >= platform::kSheetRows) {
        ++m_leftOut;
        return;
    }
    std::size_t at = 0;
    const RowHead head = readRaw<RowHead>(record, at);
    m_rows.setRowCount(row + 1);
    for (int c = 1; at < record.size(); ++c) {
        const auto units = readRaw<std::uint32_t>(record, at);
        widen(c + 1);
        m_rows.setCell(c, row, QString(reinterpret_cast<const QChar *>(record.data() + at), qsizetype(units)));
        at += std::size_t(units) * sizeof(char16_t);
    }
    m_notes.depth.resize(std::size_t(row) + 1, 0);
    m_notes.depth[std::size_t(row)] = std::uint16_t(std::clamp(head.depth, 0, kDeepestNoted));
    const std::vector<std::string> &paths = m_searchNotes.path;
    if (head.gridRow >= 0 && std::size_t(head.gridRow) < paths.size() && !paths[std::size_t(head.gridRow)].empty()) {
        m_notes.path.resize(std::size_t(row) + 1);
        m_notes.path[std::size_t(row)] = paths[std::size_t(head.gridRow)];
    }
    setStyle(row, head.state);
}

void CompareBookRows::setStyle(int row, RowState state)
{
    if (state == RowState::Unchanged)
        return;
    // A stretch of one colour stays one: the style set again over the stretch grown by the row.
    if (state != m_styled.state || row != m_styled.last + 1)
        m_styled = {row, row, state};
    m_styled.last = row;
    m_book.setRowStyle(m_styled.first, row, styleOf(state));
}

void CompareBookRows::setLeadWidths(platform::ExcelWorksheet &sheet) const
{
    const int rows = std::max(m_rows.RowCount(), 1);
    auto width = [&](int col, std::int32_t chars) {
        if (const auto range = sheet.Range(CellName(col, 1).toStdU16String(), CellName(col, rows).toStdU16String()))
            range->setColumnWidth(chars);
    };
    width(kStateColumn, kStateWidth);
    if (m_lead == kStateAndOld) {
        width(kOldStampColumn, kOldStampWidth);
        width(kOldSizeColumn, kOldSizeWidth);
    }
}

}  // namespace qm::cli
