// Quillmark — the book written as an .xlsx file through libxlsxwriter, and its failures told as FileError.
#include "workbook/XlsxSheetWriter.h"
#include "workbook/XlsxLimits.h"

#include "os/AnsiText.h"
#include "os/FileError.h"

#include <algorithm>
#include <cerrno>

namespace qm::platform {

namespace {

// The number format of currency cells: the four decimals that a Currency holds.
constexpr const char *kCurrencyFormat = "0.0000";

// libxlsxwriter takes 0 for no colour and has a value of its own for black.
lxw_color_t lxwColor(std::uint32_t rgb)
{
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(rgb);
}

// True for the errors of libxlsxwriter's own file writes, whose cause the system gave.
bool isFileError(lxw_error error)
{
    switch (error) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return true;
    default:
        return false;
    }
}

// The system's causes that libxlsxwriter's file errors pass on in errno.
bool isDiskCause(int error)
{
    switch (error) {
    case ENOSPC:
    case EFBIG:
    case EIO:
    case EROFS:
    case EACCES:
#ifdef EDQUOT
    // Over the user's disk quota; not every system defines this code, hence the guard.
    case EDQUOT:
#endif
        return true;
    default:
        return false;
    }
}

// `folder`: where the file and its temporary files are, to tell a full disk from other failures.
[[noreturn]] void fail(const std::filesystem::path &file, lxw_error error, const std::filesystem::path &folder = {})
{
    // Read first, because the calls below may overwrite errno.
    const int sysError = errno;
    int cause = error == LXW_ERROR_MEMORY_MALLOC_FAILED ? outOfMemoryError() : kWorkbookFailed;
    // errno is believed only for file errors and only when it names a disk cause. Any other file
    // error counts as a full disk if the folder has no byte available; if there is room, or the
    // query itself fails, the cause stays kWorkbookFailed.
    if (isFileError(error) && isDiskCause(sysError)) {
        cause = sysError;
    } else if (isFileError(error)) {
        std::error_code ec;
        const std::filesystem::space_info space =
            std::filesystem::space(folder.empty() ? file.parent_path() : folder, ec);
        if (!ec && space.available == 0)
            cause = ENOSPC;
    }
    throw FileError(FileOp::Write, file, cause);
}

}  // namespace

void XlsxBook::Writer::open()
{
    // Its temporary files go beside the workbook, else to the system's temporary folder.
    m_tmpdir = narrowFilePath(!m_book.scratchFolder.empty()  ? m_book.scratchFolder
                              : m_file.parent_path().empty() ? std::filesystem::path(".")
                                                             : m_file.parent_path());
    const std::optional<std::string> name = narrowFilePath(m_file);
    if (!name)
        throw FileError(FileOp::Write, m_file, kUnstorableText);
    lxw_workbook_options options{};
    // With constant memory libxlsxwriter keeps only the current row and flushes it when a later
    // one begins, so cells must arrive in ascending row order.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = m_tmpdir ? m_tmpdir->data() : nullptr;
    m_owner.book = workbook_new_opt(name->c_str(), &options);
    if (!m_owner.book)
        fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
    m_sheet = workbook_add_worksheet(m_owner.book, m_firstName.empty() ? nullptr : m_firstName.c_str());
    if (!m_sheet)
        fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
}

void XlsxBook::Writer::takeFrame(bool growing)
{
    // A copy, so the stretching below leaves the book's own rectangles alone and later font
    // changes in the book do not reach this frame.
    m_fonts = d->fonts;
    if (growing && !m_fonts.empty())
        m_fonts.back().first.row1 = kSheetRows - 1;
    // Start values for an empty sheet: with no runs and no fonts the first column stays above the
    // last and the last row stays -1, so the loops over the frame do nothing.
    m_colBegin = kSheetColumns;
    m_colEnd = m_rowEnd = -1;
    for (std::size_t c = 0; c < d->columns.size(); ++c) {
        if (d->columns[c].empty())
            continue;
        m_colBegin = std::min(m_colBegin, int(c));
        m_colEnd = std::max(m_colEnd, int(c));
        // The last run of a column gives its lowest row, as runs are kept from top to bottom. Runs
        // ending at row 9 in column 2 and row 4 in column 5 frame columns 2 to 5, rows up to 9.
        m_rowEnd = std::max(m_rowEnd, d->columns[c].back().row1);
    }
    // Reads the book's rectangles, not m_fonts: the stretched copy would push the end of the frame
    // to the sheet's last row.
    for (const auto &[rect, name] : d->fonts) {
        m_colBegin = std::min(m_colBegin, rect.col0);
        m_colEnd = std::max(m_colEnd, rect.col1);
        m_rowEnd = std::max(m_rowEnd, rect.row1);
    }
    // Comes last because the cursors are sized by m_colEnd.
    restart();
}

bool XlsxBook::Writer::framesAlike(const Writer &done) const
{
    if (done.m_colBegin != m_colBegin || done.m_colEnd != m_colEnd)
        return false;
    // Fonts only change at a rectangle's edge: one row of each stretch between edges decides.
    std::vector<int> edges{0};
    // A font on rows 2 to 5 gives the edges 2 and 6; with 0, the rows 0, 2 and 6 then stand for 0
    // to 1, 2 to 5 and 6 onward. Both lists add their edges, since either may change where the
    // other does not.
    for (const auto *fonts : {&m_fonts, &done.m_fonts}) {
        for (const auto &[rect, name] : *fonts) {
            edges.push_back(rect.row0);
            edges.push_back(rect.row1 + 1);
        }
    }
    for (const int row : edges) {
        // No cells lie below the finished frame, so a difference there does not count; this also
        // drops the edge after a font stretched to the sheet's end.
        if (row > done.m_rowEnd)
            continue;
        for (int col = m_colBegin; col <= m_colEnd; ++col) {
            const int mine = fontAt(row, col), theirs = done.fontAt(row, col);
            // Names are compared, not indices, because the same font can sit at different places
            // in the two lists. Two cells without a font are alike.
            if ((mine < 0) != (theirs < 0) || (mine >= 0 && m_fonts[mine].second != done.m_fonts[theirs].second))
                return false;
        }
    }
    return true;
}

void XlsxBook::Writer::writeSheetSettings()
{
    if (d->frozenRows > 0)
        worksheet_freeze_panes(m_sheet, lxw_row_t(d->frozenRows), 0);
    if (d->autofilter) {
        const CellRect &r = *d->autofilter;
        if (lxw_error e = worksheet_autofilter(m_sheet, lxw_row_t(r.row0), lxw_col_t(r.col0),
                                               lxw_row_t(r.row1), lxw_col_t(r.col1)))
            fail(m_file, e);
    }
    // The outline is shown, with its symbols above the detail rows rather than below.
    if (!d->rowLevels.empty())
        worksheet_outline_settings(m_sheet, LXW_TRUE, LXW_FALSE, LXW_FALSE, LXW_FALSE);
}

void XlsxBook::Writer::writeColumnWidths()
{
    for (const auto &[col, width] : d->widths) {
        if (lxw_error e = worksheet_set_column(m_sheet, col, col, width, nullptr))
            fail(m_file, e);
    }
}

void XlsxBook::Writer::collect(int row, Row &out)
{
    out.row = row;
    out.level = std::size_t(row) < d->rowLevels.size() ? d->rowLevels[std::size_t(row)] : 0;
    const auto link = d->links.find(row);
    out.linkCol = link == d->links.end() ? -1 : link->second.first;
    out.url = link == d->links.end() ? std::string() : link->second.second;
    out.style = d->rowStyles.empty() ? -1 : d->styleAt(row);
    out.cells.clear();
    for (int col = m_colBegin; col <= m_colEnd; ++col) {
        const int font = fontAt(row, col);
        if (const XlsxSheetModel::Run *run = runAt(row, col)) {
            const XlsxSheetModel::Block &block = d->blocks[run->block];
            // Values lie row by row. In a block with columns 2 to 4 starting at row 10, the cell
            // at row 11, column 3 has index 1 * 3 + 1 = 4. The product is taken in size_t, as a
            // sheet can have more cells than an int counts.
            const std::size_t index = std::size_t(row - block.rect.row0) * block.rect.cols() + (col - block.rect.col0);
            if (block.kind == XlsxSheetModel::Kind::Text)
                out.cells.push_back({col, font, block.kind, block.chars.data() + block.starts[index], 0});
            else
                out.cells.push_back({col, font, block.kind, nullptr, block.numbers[index]});
        } else if (font >= 0 || out.style >= 0) {
            // A cell without a value still needs writing to show its font or row style; the null
            // text marks it as blank for write(). An empty text differs: it points at its NUL.
            out.cells.push_back({col, font, XlsxSheetModel::Kind::Text, nullptr, 0});
        }
    }
}

void XlsxBook::Writer::write(const Row &row)
{
    // A row's level goes out before its cells: the rows are streamed.
    if (row.level > 0) {
        lxw_row_col_options options{};
        options.level = row.level;
        if (lxw_error e = worksheet_set_row_opt(m_sheet, lxw_row_t(row.row), LXW_DEF_ROW_HEIGHT, nullptr, &options))
            fail(m_file, e);
    }
    for (const Row::Cell &cell : row.cells) {
        const lxw_row_t r = lxw_row_t(row.row);
        const lxw_col_t c = lxw_col_t(cell.col);
        lxw_format *format = formatFor(cell.font, cell.kind == XlsxSheetModel::Kind::Currency, row.style);
        lxw_error e = LXW_NO_ERROR;
        // Numbers are tested first, since their text is null too. A link goes only on a text cell
        // in the link column, which shows its own text instead of the URL.
        if (cell.kind != XlsxSheetModel::Kind::Text)
            e = worksheet_write_number(m_sheet, r, c, cell.number, format);
        else if (!cell.text)
            e = worksheet_write_blank(m_sheet, r, c, format);
        else if (cell.col == row.linkCol)
            e = worksheet_write_url_opt(m_sheet, r, c, row.url.c_str(), format, cell.text, nullptr);
        else
            e = worksheet_write_string(m_sheet, r, c, cell.text, format);
        if (e)
            fail(m_file, e);
    }
}

void XlsxBook::Writer::writeRows(int from)
{
    Row row;
    for (int r = from; r <= m_rowEnd; ++r) {
        collect(r, row);
        write(row);
    }
}

void XlsxBook::Writer::close()
{
    // workbook_close frees the workbook even when it fails, so the owner lets go first; otherwise
    // its destructor would free it again.
    lxw_workbook *book = std::exchange(m_owner.book, nullptr);
    // Cleared so that fail() cannot take an older error for the cause of this one.
    errno = 0;
    if (lxw_error e = workbook_close(book))
        fail(m_file, e, m_tmpdir ? std::filesystem::path(*m_tmpdir) : std::filesystem::path());
}

auto XlsxBook::Writer::runAt(int row, int col) -> const XlsxSheetModel::Run *
{
    // A font can widen the frame past the columns that hold values.
    if (std::size_t(col) >= d->columns.size())
        return nullptr;
    const auto &runs = d->columns[col];
    std::size_t &k = m_cursor[col];
    // The cursor only moves down, so a column's rows must be asked for in ascending order until
    // restart(). With runs 0 to 4 and 8 to 9, row 6 moves it to the second run and yields nullptr;
    // row 8 then finds that run.
    while (k < runs.size() && runs[k].row1 < row)
        ++k;
    return k < runs.size() && runs[k].row0 <= row ? &runs[k] : nullptr;
}

int XlsxBook::Writer::fontAt(int row, int col) const
{
    for (int f = int(m_fonts.size()) - 1; f >= 0; --f) {
        if (m_fonts[f].first.contains(col, row))
            return f;
    }
    return -1;
}

lxw_format *XlsxBook::Writer::formatFor(int font, bool currency, int style)
{
    if (font < 0 && !currency && style < 0)
        return nullptr;
    // Looked up for each formatted cell, so the key is cheap indices; a new key starts as null and
    // is filled from the book-wide map below.
    lxw_format *&format = m_formats[{font, currency, style}];
    if (format)
        return format;
    const RowStyle looks = style < 0 ? RowStyle{} : d->styles[std::size_t(style)];
    // Keyed by content, so sheets that number the same font or style differently still share one
    // format.
    lxw_format *&shared = m_bookFormats[{font < 0 ? std::string() : m_fonts[font].second, currency, looks}];
    if (!shared) {
        shared = workbook_add_format(m_owner.book);
        if (!shared)
            fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
        if (font >= 0)
            format_set_font_name(shared, m_fonts[font].second.c_str());
        if (currency)
            format_set_num_format(shared, kCurrencyFormat);
        // Tests whether a colour is set, not its value: black is 0 and still counts.
        if (looks.fill) {
            format_set_pattern(shared, LXW_PATTERN_SOLID);
            format_set_bg_color(shared, lxwColor(*looks.fill));
        }
        if (looks.fontColor)
            format_set_font_color(shared, lxwColor(*looks.fontColor));
        if (looks.bold)
            format_set_bold(shared);
    }
    format = shared;
    return format;
}

void XlsxBook::Writer::writeLaterSheets()
{
    for (const auto &sheet : m_book.later) {
        d = sheet.get();
        const std::string name = xlsxText(sheet->name);
        m_sheet = workbook_add_worksheet(m_owner.book, name.c_str());
        if (!m_sheet)
            fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
        // Font and style indices mean something else in each sheet. The formats themselves belong
        // to the workbook and stay in m_bookFormats.
        m_formats.clear();
        // Must precede writeRows(), which relies on this sheet's extent, fonts and fresh cursors.
        takeFrame(false);
        writeSheetSettings();
        writeColumnWidths();
        writeRows(0);
    }
}

}  // namespace qm::platform
