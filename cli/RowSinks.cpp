// Quillmark — quillmark-export: the CSV rows and the workbook rows.
#include "RowSinks.h"

#include "CompareBook.h"
#include "CompareSheet.h"
#include "ExportCommand.h"

#include "export/CsvText.h"
#include "os/FileUrl.h"
#include "os/PathRules.h"
#include "search/ResultColumns.h"
#include "text/PathText.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace qm::cli {

namespace {

// A row's depth is kept in 16 bits; deeper rows (none a file system gives) keep the deepest.
constexpr int kDeepestNoted = std::numeric_limits<std::uint16_t>::max();
constexpr std::size_t kCsvLineEnd = 2;  // "\r\n"
// Grid row 0 is the header; column 0 holds the row numbers, which the report leaves out.
constexpr int kHeaderRow = 0;
constexpr int kFirstReportColumn = 1;
// Grid row 1 stays in the grid: the workbook's column widths are taken from it at the end.
constexpr int kWidthsRow = 1;
constexpr int kHeaderRows = 1;  // frozen, and the filter's top row

// Rows move into the workbook this many at a time: few enough writes, little grid held.
constexpr int kBandRows = 4096;
// A band that adds a column starts the writing ahead again; after this many starts the workbook
// is written at the end only.
constexpr int kAheadStarts = 4;

// The byte order mark and the header row, over the columns the grid has now.
std::string headerRecord(const TStringGrid &grid)
{
    std::string record(kUtf8Bom);
    appendCsvRecord(record, grid, kHeaderRow, kFirstReportColumn, grid.ColCount() - 1);
    return record;
}

}  // namespace

void RowNotes::note(int row, int col, const std::string &folder, std::string_view name, bool withPath)
{
    if (depth.size() <= std::size_t(row))
        depth.resize(std::size_t(row) + 1, 0);
    depth[std::size_t(row)] = std::uint16_t(std::min(col, kDeepestNoted));
    if (withPath) {
        if (path.size() <= std::size_t(row))
            path.resize(std::size_t(row) + 1);
        std::string entry = folder;
        platform::appendName(entry, name);
        path[std::size_t(row)] = std::move(entry);
    }
}

CsvRows::CsvRows(const platform::AtomicFile &file, fs::path target)
    : m_target(std::move(target)), m_spool(namingTarget(m_target, [&] { return file.scratch(); }))
{
}

CsvRows::CsvRows(platform::BufferedFile &out, fs::path shownAs) : m_target(std::move(shownAs)), m_stream(&out) {}

void CsvRows::rowsWhole(TStringGrid &grid, int last)
{
    holdingFailure(m_failed, [&] { take(grid, last); });
}

void CsvRows::compareWith(CompareRows &rows, const TIniFlData &settings)
{
    m_compare = &rows;
    m_settings = &settings;
}

void CsvRows::addTotals(const RunTotals &totals, const platform::AtomicFile *file)
{
    m_totals = &totals;
    if (m_stream)
        m_spool.emplace(file ? file->scratch() : platform::BufferedFile::scratch());
}

void CsvRows::beginFolder(const ReportFolder &folder)
{
    std::string field;
    appendCsvField(field, QString::fromUtf8(folder.root));
    m_folder = field + ',';
    m_folderStarts.push_back(m_spooled);
    m_next = 1;
}

void CsvRows::endFolder(TStringGrid &grid)
{
    rowsWhole(grid, grid.RowCount() - 1);
    m_widest = std::max(m_widest, grid.ColCount() - kFirstReportColumn);
}

void CsvRows::rowWritten(int row, int col, const std::string &folder, std::string_view name,
                         const platform::DirEntry &entry)
{
    if (!m_compare)
        return;
    holdingFailure(m_failed, [&] {
        // OLD's rows that go before this one follow the rows before it, all taken by now.
        m_written = {row, col, entry.isDir,
                     m_compare->next(folder, name, col, entry, [&](const ReportEntry &old) { putRemoved(old); }, nullptr)};
    });
}

std::string CsvRows::header(const TStringGrid &grid) const
{
    if (!m_compare && !m_folder)
        return headerRecord(grid);
    std::string record(kUtf8Bom);
    if (m_compare)
        appendCsvField(record, stateHeading());
    else
        appendCsvField(record, kFolderHeading);
    record += ',';
    appendCsvRecord(record, grid, kHeaderRow, kFirstReportColumn, grid.ColCount() - 1);
    record.resize(record.size() - kCsvLineEnd);
    for (int c = grid.ColCount(); c <= m_widest; ++c) {
        record += ',';
        appendCsvField(record, columnHeading(c));
    }
    return record + "\r\n";
}

void CsvRows::putRecord(const std::string &record, int fields)
{
    if (m_stream && !m_spool) {
        m_stream->write(record);
        m_stream->write("\r\n");
        return;
    }
    // Each record goes with its length and fields ahead of it, so that memory holds nothing
    // per record. A failure names the target, not the spool.
    char head[kSpoolHead];
    const auto length = std::uint32_t(record.size());
    const auto written = std::uint16_t(fields);
    std::memcpy(head, &length, sizeof length);
    std::memcpy(head + sizeof length, &written, sizeof written);
    namingTarget(m_target, [&] {
        m_spool->write(std::string_view(head, sizeof head));
        m_spool->write(record);
    });
    ++m_spooled;
}

void CsvRows::put(std::string &record, int fields, int depth, bool folder, RowState state)
{
    if (!m_compare) {
        putRecord(record, fields);
        return;
    }
    m_compare->put(depth, folder, state, std::move(record), fields,
                   [&](const std::string &r, int n) { putRecord(r, n); });
}

void CsvRows::putRemoved(const ReportEntry &old)
{
    const std::vector<QString> cells = removedCells(old, *m_settings);
    std::string record;
    appendCsvField(record, stateWord(RowState::Removed));
    for (const QString &cell : cells) {
        record += ',';
        appendCsvField(record, cell);
    }
    m_widest = std::max(m_widest, int(cells.size()));
    m_compare->put(old.depth, old.kind == EntryKind::Folder, RowState::Removed, std::move(record),
                   int(cells.size()) + 1, [&](const std::string &r, int n) { putRecord(r, n); });
}

void CsvRows::take(TStringGrid &grid, int last)
{
    if (m_stream && !m_spool && !m_headerDone) {
        m_stream->write(header(grid));
        m_headerDone = true;
    }
    for (; m_next <= last; ++m_next) {
        m_record.clear();
        int fields = grid.ColCount() - kFirstReportColumn;
        if (m_compare) {
            // The blank row of a search that listed nothing has no state: it is left out.
            if (m_written.row != m_next) {
                grid.releaseRow(m_next);
                continue;
            }
            appendCsvField(m_record, stateWord(m_written.state));
            m_record += ',';
            ++fields;
        } else if (m_folder) {
            m_record += *m_folder;
            ++fields;
        }
        // Streamed, a row goes as far as its own columns; spooled, the padding comes at the end.
        appendCsvRecord(m_record, grid, m_next, kFirstReportColumn, grid.ColCount() - 1);
        m_record.resize(m_record.size() - kCsvLineEnd);
        put(m_record, fields, m_written.depth, m_written.folder, m_written.state);
        grid.releaseRow(m_next);
    }
}

void CsvRows::finishRows(TStringGrid &grid)
{
    if (m_failed)
        throw *m_failed;
    take(grid, grid.RowCount() - 1);
    if (m_compare)
        m_compare->finish([&](const ReportEntry &old) { putRemoved(old); });
}

void CsvRows::write(TStringGrid &grid, const fs::path &file)
{
    if (m_stream && !m_spool) {
        take(grid, grid.RowCount() - 1);
        m_stream->close();
        return;
    }
    std::optional<platform::BufferedFile> created;
    if (!m_stream)
        created.emplace(platform::BufferedFile::create(file));
    platform::BufferedFile &out = m_stream ? *m_stream : *created;
    const int fields = std::max(grid.ColCount() - kFirstReportColumn, m_widest) + (m_compare || m_folder ? 1 : 0);
    std::string record = header(grid);
    if (m_totals) {
        record.resize(record.size() - kCsvLineEnd);
        record += ',';
        appendCsvField(record, totalSizeHeading());
        record += ',';
        appendCsvField(record, totalFilesHeading());
        record += "\r\n";
    }
    out.write(record);
    m_spool->rewind();
    ReportRows rows(m_folderStarts);
    for (std::int64_t i = 0; i < m_spooled && g_signal == 0; ++i) {
        char head[kSpoolHead];
        std::uint32_t length = 0;
        std::uint16_t written = 0;
        if (!m_spool->read(head, sizeof head))
            throw platform::FileError(platform::FileOp::Write, m_target, platform::kIncompleteFile);
        std::memcpy(&length, head, sizeof length);
        std::memcpy(&written, head + sizeof length, sizeof written);
        record.resize(length);
        if (!m_spool->read(record.data(), record.size()))
            throw platform::FileError(platform::FileOp::Write, m_target, platform::kIncompleteFile);
        record.append(std::size_t(std::max(fields - int(written), 0)), ',');
        if (m_totals) {
            const auto [root, row] = rows.next();
            m_totals->appendCsvFields(record, root, row);
        }
        record += "\r\n";
        out.write(record);
    }
    out.close();
}

WorkbookRows::WorkbookRows(const Options &o, const RowNotes &notes, fs::path linksFrom, std::optional<fs::path> ahead,
                           const fs::path &scratchFolder)
    : m_o(o), m_notes(notes), m_linksFrom(std::move(linksFrom)),
      m_state(std::make_shared<platform::XlsxBookState>()), m_sheet(platform::xlsxWorksheet(m_state)),
      m_ahead(std::move(ahead))
{
    m_state->book.setScratchFolder(scratchFolder);
}

WorkbookRows::~WorkbookRows() = default;

template <class Step>
void WorkbookRows::holding(Step step)
{
    if (m_failed)
        return;
    try {
        step();
    } catch (...) {
        m_failed = std::current_exception();
    }
}

void WorkbookRows::beginFolder(const ReportFolder &folder)
{
    holding([&] {
        platform::XlsxBook &book = m_state->book;
        // The first sheet is named before any row, which writing ahead needs.
        if (m_folders++ == 0) {
            book.setFirstSheetName(folder.sheetName);
            return;
        }
        book.addSheet(folder.sheetName);
        m_sheetIndex = book.sheetCount() - 1;
        m_sheet = platform::xlsxWorksheet(m_state, m_sheetIndex);
        m_next = 1;
    });
}

void WorkbookRows::endFolder(TStringGrid &grid)
{
    holding([&] { finishSheet(grid); });
}

void WorkbookRows::compareWith(CompareRows &rows, const TIniFlData &settings)
{
    m_compareRows = &rows;
    m_compare = std::make_unique<CompareBookRows>(rows, settings, m_notes, m_state->book);
}

void WorkbookRows::rowWritten(int row, int col, const std::string &folder, std::string_view name,
                              const platform::DirEntry &entry)
{
    if (m_compare)
        holding([&] { m_compare->rowWritten(row, col, folder, name, entry); });
}

void WorkbookRows::rowsWhole(TStringGrid &grid, int last)
{
    holding([&] {
        if (!m_compare) {
            take(grid, last);
            return;
        }
        // Compared, the search's rows go into the sheet's rows at once, and those go in bands.
        m_compare->take(grid, last);
        take(m_compare->rows(), m_compare->rows().RowCount() - 1);
    });
}

void WorkbookRows::finishRows(TStringGrid &grid)
{
    if (m_compare)
        holding([&] { m_compare->finish(grid); });
    if (m_failed)
        std::rethrow_exception(m_failed);
}

const RowNotes &WorkbookRows::notes() const
{
    return m_compare ? m_compare->notes() : m_notes;
}

void WorkbookRows::take(TStringGrid &grid, int last, bool all)
{
    if (last < m_next || (!all && last - m_next + 1 < kBandRows))
        return;
    WriteSheetRows(grid, m_types, *m_sheet, m_next, last);
    for (int row = std::max(m_next, kWidthsRow + 1); row <= last; ++row)
        grid.releaseRow(row);
    m_next = last + 1;
    if (!m_ahead || all || m_sheetIndex > 0)
        return;
    platform::XlsxBook &book = m_state->book;
    if (m_aheadStarts == 0 || (book.aheadStale() && m_aheadStarts < kAheadStarts)) {
        // The header, font and widths as they stand; the end sets them again for every row.
        WriteSheetFrame(grid, *m_sheet, kHeaderRows);
        if (m_compare)
            m_compare->setLeadWidths(*m_sheet);
        book.writeAhead(*m_ahead);
        ++m_aheadStarts;
    }
    book.rowsDone(m_next);
}

void WorkbookRows::write(TStringGrid &searched, const fs::path &file)
{
    finishSheet(searched);
    platform::XlsxBook &book = m_state->book;
    if (m_totals && m_o.summary)
        addSummarySheet(book, m_totals->summary());
    if (m_compare) {
        addCompareSheet(book, m_compareRows->summary(QDateTime::currentDateTime()),
                        QString::fromUtf8(m_o.compare.value_or(std::string())), QString::fromUtf8(m_o.folders.front()));
        if (m_compare->rowsLeftOut() > 0)
            say(u"シートは %1 行までのため、以前の結果の行のうち %2 行は書き出していません。"_s
                    .arg(platform::kSheetRows)
                    .arg(m_compare->rowsLeftOut()));
    }
    m_state->closed = true;
    book.save(file);
}

void WorkbookRows::finishSheet(TStringGrid &searched)
{
    TStringGrid &grid = m_compare ? m_compare->rows() : searched;
    take(grid, grid.RowCount() - 1, true);
    WriteSheetFrame(grid, *m_sheet, grid.RowCount());
    if (m_compare)
        m_compare->setLeadWidths(*m_sheet);
    platform::XlsxSheet &sheet = m_state->book.sheet(m_sheetIndex);
    const int cols = std::min(grid.ColCount() - kFirstReportColumn, kMaxExportColumns);
    const bool totalsColumns = m_totals && m_o.totals;
    if (totalsColumns)
        m_totals->writeColumns(sheet, cols, grid.RowCount());
    if (m_o.freeze)
        sheet.freezeRowsAbove(kHeaderRows);
    if (m_o.filter && cols > 0)
        sheet.setAutofilter({0, 0, cols - 1 + (totalsColumns ? kTotalsColumns : 0), std::max(grid.RowCount() - 1, 0)});
    if (m_o.outline) {
        // Top-level entries stay at level 0 and each depth below goes one level in, to the
        // format's deepest; deeper rows share that level with their ancestors there.
        for (std::size_t row = 1; row < notes().depth.size(); ++row)
            if (notes().depth[row] > 1)
                sheet.setRowLevel(int(row), std::min<int>(notes().depth[row] - 1, platform::kMaxOutlineLevel));
    }
    if (m_o.hyperlinks)
        setLinks(cols);
}

void WorkbookRows::setLinks(int cols)
{
    platform::XlsxSheet &sheet = m_state->book.sheet(m_sheetIndex);
    const fs::path base = fs::absolute(m_linksFrom).lexically_normal().parent_path();
    int links = 0;
    int tooLong = 0, firstTooLong = 0;
    const RowNotes &noted = notes();  // by sheet row
    const int lead = m_compare ? m_compare->leadColumns() : 0;
    for (std::size_t row = 1; row < noted.path.size(); ++row) {
        const int col = noted.depth[row] - 1 + lead;
        if (noted.path[row].empty() || col >= cols)
            continue;
        // A path on another drive or share than the workbook has no relative form.
        const std::string relative =
            m_o.relativeLinks ? pathString(bytesPath(noted.path[row]).lexically_relative(base)) : std::string();
        const std::string url = platform::fileUrl(relative.empty() ? noted.path[row] : relative);
        if (url.size() > platform::kMaxLinkBytes) {
            // Longer than a link may be: the name stays without one.
            if (tooLong++ == 0)
                firstTooLong = int(row);
            continue;
        }
        if (++links > platform::kMaxSheetLinks) {
            say(u"リンクは 1 シートに %1 個までのため、%2 行目より後の行にはリンクがありません。"_s
                    .arg(platform::kMaxSheetLinks)
                    .arg(row));
            break;
        }
        sheet.setLink(col, int(row), url);
    }
    if (tooLong > 0)
        say(u"リンクの URL が %1 バイトを超えるため、「%2」（%3 行目）ほか %4 行にはリンクがありません。"_s
                .arg(platform::kMaxLinkBytes)
                .arg(QString::fromUtf8(noted.path[std::size_t(firstTooLong)]))
                .arg(firstTooLong)
                .arg(tooLong - 1));
}

}  // namespace qm::cli
