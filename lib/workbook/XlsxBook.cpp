// Quillmark — a one-sheet workbook built in memory and written as an .xlsx file with libxlsxwriter.
#include "workbook/XlsxBook.h"
#include "workbook/XlsxLimits.h"

#include "formats/Utf8.h"

#include "os/AnsiText.h"
#include "os/FileError.h"

#include <cerrno>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace qm::platform {

namespace {

bool isHex(char16_t ch)
{
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

// One cell reference: optional "$", 1 to 3 letters, optional "$", a row number.
bool parseCell(std::u16string_view name, int &col, int &row)
{
    std::size_t i = 0;
    if (i < name.size() && name[i] == u'$')
        ++i;
    col = 0;
    const std::size_t letters = i;
    while (i < name.size() && i - letters < 3) {
        char16_t ch = name[i];
        if (ch >= u'a' && ch <= u'z')
            ch = char16_t(ch - u'a' + u'A');
        if (ch < u'A' || ch > u'Z')
            break;
        col = col * 26 + (ch - u'A' + 1);
        ++i;
    }
    if (i == letters || col > kSheetColumns)
        return false;
    if (i < name.size() && name[i] == u'$')
        ++i;
    const std::size_t digits = i;
    long long value = 0;
    while (i < name.size() && name[i] >= u'0' && name[i] <= u'9' && value <= kSheetRows)
        value = value * 10 + (name[i++] - u'0');
    if (i == digits || i != name.size() || value < 1 || value > kSheetRows)
        return false;
    row = static_cast<int>(value);
    return true;
}

}  // namespace

CellRect rangeBetween(std::u16string_view first, std::u16string_view last)
{
    int c0, r0, c1, r1;
    if (!parseCell(first, c0, r0) || !parseCell(last, c1, r1))
        throw ExcelError("bad range " + xlsxText(first) + ':' + xlsxText(last));
    return {std::min(c0, c1) - 1, std::min(r0, r1) - 1, std::max(c0, c1) - 1, std::max(r0, r1) - 1};
}

std::size_t appendXlsxText(std::string &out, std::u16string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t points = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const char16_t unit = text[i];
        // Most names are plain ASCII: one byte, one code point.
        if (unit >= 0x20 && unit < 0x80 && unit != u'_') {
            out += char(unit);
            ++i;
            ++points;
            continue;
        }
        const std::size_t at = i;
        char32_t cp = nextCodePoint(text, i);
        if (cp == 0xFFFE || cp == 0xFFFF)
            cp = 0xFFFD;
        if (cp < 0x20 && cp != u'\t' && cp != u'\n') {
            out += "_x00";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xF];
            out += '_';
            points += 7;
        } else if (cp == u'_' && at + 6 < n && text[at + 1] == u'x' && isHex(text[at + 2]) && isHex(text[at + 3])
                   && isHex(text[at + 4]) && isHex(text[at + 5]) && text[at + 6] == u'_') {
            out += "_x005F_";
            points += 7;
        } else {
            appendUtf8(out, cp);
            ++points;
        }
    }
    return points;
}

std::string xlsxText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    appendXlsxText(out, text);
    return out;
}

struct XlsxBook::Impl {
    enum class Kind { Text, Number, Currency };
    // One Value write; the cells it still owns are listed in the column runs.
    struct Block {
        CellRect rect;
        Kind kind = Kind::Text;
        std::string chars;                // texts, each ended by a NUL
        std::vector<std::size_t> starts;  // where each text begins in chars
        std::vector<double> numbers;
    };
    // Rows row0..row1 of one column take their values from one block.
    struct Run {
        int row0, row1;
        std::size_t block;
    };

    std::deque<Block> blocks;  // never moved once added: writing ahead points into them
    std::vector<std::vector<Run>> columns;
    std::vector<std::pair<CellRect, std::string>> fonts;  // later entries win
    std::map<int, int> widths;
    int frozenRows = 0;
    std::optional<CellRect> autofilter;
    std::filesystem::path scratchFolder;  // libxlsxwriter's temporary files; empty: beside the file
    std::vector<std::uint8_t> rowLevels;  // index = row; rows beyond are level 0
    std::map<int, std::pair<int, std::string>> links;  // row -> column and URL

    // Writing ahead: the rows below aheadWritten are in its file, with the font aheadFont over
    // the columns aheadCols; a change to what they show makes that file stale. The lock guards
    // the book while the thread runs; generation counts changes to the runs.
    std::mutex lock;
    std::uint64_t generation = 0;
    int aheadWritten = 0;
    bool aheadStale = false;
    std::pair<int, int> aheadCols{0, -1};
    std::string aheadFont;
    std::unique_ptr<Ahead> ahead;  // last, so that its thread ends before the book goes

    bool writingAhead() const { return ahead && !aheadStale; }

    // The cell's value in the book: its block and index, or nullptr.
    const Block *cellAt(int row, int col, std::size_t &index) const
    {
        if (std::size_t(col) >= columns.size())
            return nullptr;
        const auto &runs = columns[col];
        const auto run = std::upper_bound(runs.begin(), runs.end(), row, [](int r, const Run &x) { return r < x.row0; });
        if (run == runs.begin() || std::prev(run)->row1 < row)
            return nullptr;
        const Block &block = blocks[std::prev(run)->block];
        index = std::size_t(row - block.rect.row0) * block.rect.cols() + (col - block.rect.col0);
        return &block;
    }

    // Whether the new block changes a cell already written ahead.
    bool changesWritten(const Block &block) const
    {
        const CellRect &rect = block.rect;
        if (rect.row0 >= aheadWritten)
            return rect.col0 < aheadCols.first || rect.col1 > aheadCols.second;
        for (int row = rect.row0; row <= std::min(rect.row1, aheadWritten - 1); ++row) {
            for (int col = rect.col0; col <= rect.col1; ++col) {
                std::size_t at = 0;
                const Block *old = cellAt(row, col, at);
                const std::size_t index = std::size_t(row - rect.row0) * rect.cols() + (col - rect.col0);
                if (!old || old->kind != block.kind)
                    return true;
                if (block.kind == Kind::Text ? std::strcmp(old->chars.data() + old->starts[at],
                                                           block.chars.data() + block.starts[index]) != 0
                                             : old->numbers[at] != block.numbers[index])
                    return true;
            }
        }
        return rect.col0 < aheadCols.first || rect.col1 > aheadCols.second;
    }

    void checkShape(const CellRect &rect, int rows, int cols) const
    {
        if (rows != rect.rows() || cols != rect.cols())
            throw ExcelError("Value: an array of " + std::to_string(rows) + " x " + std::to_string(cols)
                             + " for a range of " + std::to_string(rect.rows()) + " x "
                             + std::to_string(rect.cols()));
    }

    void add(Block &&block)
    {
        std::lock_guard guard(lock);
        if (writingAhead() && changesWritten(block))
            aheadStale = true;
        ++generation;
        const std::size_t index = blocks.size();
        const CellRect &rect = block.rect;
        if (columns.size() <= std::size_t(rect.col1))
            columns.resize(rect.col1 + 1);
        for (int c = rect.col0; c <= rect.col1; ++c) {
            std::vector<Run> kept;
            for (const Run &run : columns[c]) {
                if (run.row1 < rect.row0 || run.row0 > rect.row1) {
                    kept.push_back(run);
                    continue;
                }
                if (run.row0 < rect.row0)
                    kept.push_back({run.row0, rect.row0 - 1, run.block});
                if (run.row1 > rect.row1)
                    kept.push_back({rect.row1 + 1, run.row1, run.block});
            }
            kept.push_back({rect.row0, rect.row1, index});
            std::sort(kept.begin(), kept.end(), [](const Run &a, const Run &b) { return a.row0 < b.row0; });
            columns[c] = std::move(kept);
        }
        blocks.push_back(std::move(block));
    }

    template <typename T, typename Convert>
    void addNumbers(const CellRect &rect, const ValueArray<T> &values, Kind kind, Convert convert)
    {
        checkShape(rect, values.rows, values.cols);
        Block block{rect, kind, {}, {}, {}};
        block.numbers.reserve(values.items.size());
        for (const T &value : values.items)
            block.numbers.push_back(convert(value));
        add(std::move(block));
    }
};

XlsxBook::XlsxBook() : d(std::make_unique<Impl>()) {}

void XlsxBook::setFontName(const CellRect &rect, std::u16string_view name)
{
    // The file format's limit; libxlsxwriter would cut longer names, possibly inside a character.
    if (name.empty() || name.size() > std::size_t(kMaxFontName))
        throw ExcelError("font name of " + std::to_string(name.size()) + " characters");
    std::string text = xlsxText(name);
    std::lock_guard lock(d->lock);
    // Writing ahead gave its columns the font set last; another font or other columns differ.
    if (d->writingAhead() && (text != d->aheadFont || rect.col0 != d->aheadCols.first || rect.col1 != d->aheadCols.second))
        d->aheadStale = true;
    d->fonts.emplace_back(rect, std::move(text));
}

void XlsxBook::setColumnWidth(const CellRect &rect, std::int32_t width)
{
    if (width < 0)
        throw ExcelError("ColumnWidth " + std::to_string(width) + " is negative");
    std::lock_guard lock(d->lock);
    for (int c = rect.col0; c <= rect.col1; ++c)
        d->widths[c] = std::min(width, kMaxColumnWidth);
}

void XlsxBook::setValue(const CellRect &rect, const TextArray &values)
{
    d->checkShape(rect, values.rows, values.cols);
    Impl::Block block{rect, Impl::Kind::Text, {}, {}, {}};
    block.starts.reserve(values.items.size());
    std::size_t units = 0;
    for (std::u16string_view text : values.items)
        units += text.size() + 1;
    block.chars.reserve(units);
    for (std::u16string_view text : values.items) {
        const std::size_t start = block.chars.size();
        if (text.size() > std::size_t(kMaxCellText))
            throw ExcelError("Value: a text of " + std::to_string(text.size()) + " characters is longer than a cell holds");
        // Escapes count against the limit too, as the file stores them.
        if (appendXlsxText(block.chars, text) > std::size_t(kMaxCellText))
            throw ExcelError("Value: a text is longer than a cell holds once its control characters are escaped");
        block.chars += '\0';
        block.starts.push_back(start);
    }
    d->add(std::move(block));
}

void XlsxBook::setValue(const CellRect &rect, const Int32Array &values)
{
    d->addNumbers(rect, values, Impl::Kind::Number, [](std::int32_t v) { return double(v); });
}

void XlsxBook::setValue(const CellRect &rect, const CurrencyArray &values)
{
    d->addNumbers(rect, values, Impl::Kind::Currency,
                  [](Currency v) { return double(static_cast<long double>(v.scaled) / 10000.0L); });
}

void XlsxBook::freezeRowsAbove(int row)
{
    if (row < 0 || row >= kSheetRows)
        throw ExcelError("no row " + std::to_string(row) + " to freeze above");
    std::lock_guard lock(d->lock);
    d->frozenRows = row;
}

void XlsxBook::setAutofilter(const CellRect &rect)
{
    std::lock_guard lock(d->lock);
    d->autofilter = rect;
}

void XlsxBook::setRowLevel(int row, int level)
{
    if (row < 0 || row >= kSheetRows || level < 0 || level > kMaxOutlineLevel)
        throw ExcelError("outline level " + std::to_string(level) + " for row " + std::to_string(row));
    std::lock_guard lock(d->lock);
    if (d->writingAhead() && row < d->aheadWritten
        && level != (std::size_t(row) < d->rowLevels.size() ? d->rowLevels[std::size_t(row)] : 0))
        d->aheadStale = true;
    if (d->rowLevels.size() <= std::size_t(row))
        d->rowLevels.resize(std::size_t(row) + 1, 0);
    d->rowLevels[std::size_t(row)] = std::uint8_t(level);
}

void XlsxBook::setLink(int col, int row, std::string url)
{
    if (url.empty() || url.size() > kMaxLinkBytes)
        throw ExcelError("a link of " + std::to_string(url.size()) + " bytes");
    std::lock_guard lock(d->lock);
    if (!d->links.contains(row) && d->links.size() >= std::size_t(kMaxSheetLinks))
        throw ExcelError("more links than a sheet holds");
    if (d->writingAhead() && row < d->aheadWritten && d->links[row] != std::pair(col, url))
        d->aheadStale = true;
    d->links[row] = {col, std::move(url)};
}

XlsxBook &XlsxBookState::open()
{
    if (closed)
        throw ExcelError("the workbook has been handed over");
    return book;
}

namespace {

class Font final : public ExcelFont {
public:
    Font(std::shared_ptr<XlsxBookState> state, CellRect rect) : m_state(std::move(state)), m_rect(rect) {}
    void setName(std::u16string_view name) override { m_state->open().setFontName(m_rect, name); }

private:
    std::shared_ptr<XlsxBookState> m_state;
    CellRect m_rect;
};

class Range final : public ExcelRange {
public:
    Range(std::shared_ptr<XlsxBookState> state, CellRect rect) : m_state(std::move(state)), m_rect(rect) {}
    std::shared_ptr<ExcelFont> Font() override { return std::make_shared<platform::Font>(m_state, m_rect); }
    void setColumnWidth(std::int32_t width) override { m_state->open().setColumnWidth(m_rect, width); }
    // Texts are written as string cells, which a reader takes as they are, never as numbers or
    // formulas; the cells keep the general format, so the workbook stays as it was.
    void setNumberFormat(std::u16string_view) override { m_state->open(); }
    void setValue(const TextArray &values) override { m_state->open().setValue(m_rect, values); }
    void setValue(const Int32Array &values) override { m_state->open().setValue(m_rect, values); }
    void setValue(const CurrencyArray &values) override { m_state->open().setValue(m_rect, values); }

private:
    std::shared_ptr<XlsxBookState> m_state;
    CellRect m_rect;
};

class Worksheet final : public ExcelWorksheet {
public:
    explicit Worksheet(std::shared_ptr<XlsxBookState> state) : m_state(std::move(state)) {}
    std::shared_ptr<ExcelRange> Range(std::u16string_view first, std::u16string_view last) override
    {
        return std::make_shared<platform::Range>(m_state, rangeBetween(first, last));
    }

private:
    std::shared_ptr<XlsxBookState> m_state;
};

}  // namespace

std::shared_ptr<ExcelWorksheet> xlsxWorksheet(std::shared_ptr<XlsxBookState> state)
{
    return std::make_shared<Worksheet>(std::move(state));
}

namespace {

// Frees a workbook that was not closed, so that failing writes leak nothing.
struct WorkbookOwner {
    lxw_workbook *book;
    ~WorkbookOwner()
    {
        if (book)
            lxw_workbook_free(book);
    }
};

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
    const int sysError = errno;
    int cause = error == LXW_ERROR_MEMORY_MALLOC_FAILED ? outOfMemoryError() : kWorkbookFailed;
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

// The name of an XML part's root element, from the start of the part.
std::string rootElement(const std::string &head)
{
    std::size_t i = 0;
    while ((i = head.find('<', i)) != std::string::npos) {
        if (i + 1 < head.size() && head[i + 1] != '?' && head[i + 1] != '!') {
            const std::size_t end = head.find_first_of(" />\r\n\t", i + 1);
            return end == std::string::npos ? std::string() : head.substr(i + 1, end - i - 1);
        }
        ++i;
    }
    return {};
}

// Reads one entry whole (libzip checks its CRC and size at the end); false when it does not
// read back, or when an XML part lacks the closing tag of its root element.
bool entryReadsWhole(zip_t *zip, zip_uint64_t index, std::vector<char> &chunk)
{
    const char *name = zip_get_name(zip, index, 0);
    zip_file_t *entry = name ? zip_fopen_index(zip, index, 0) : nullptr;
    if (!entry)
        return false;
    std::string head, tail;
    zip_int64_t got;
    while ((got = zip_fread(entry, chunk.data(), chunk.size())) > 0) {
        const std::size_t len = std::size_t(got);
        if (head.size() < 512)
            head.append(chunk.data(), std::min(len, 512 - head.size()));
        tail.append(chunk.data(), len);
        if (tail.size() > 256)
            tail.erase(0, tail.size() - 256);
    }
    zip_fclose(entry);
    if (got < 0)
        return false;
    const std::string_view part(name);
    if (part.ends_with(".xml") || part.ends_with(".rels")) {
        const std::string root = rootElement(head);
        while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
            tail.pop_back();
        if (root.empty() || !tail.ends_with("</" + root + ">"))
            return false;
    }
    return true;
}

}  // namespace

// The archive is opened with its consistency checked and every entry read back whole.
void verifyWorkbookFile(const std::filesystem::path &file)
{
    int error = 0;
    zip_t *zip = zip_open(file.string().c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (!zip)
        throw FileError(FileOp::Write, file, kIncompleteFile);
    const zip_int64_t entries = zip_get_num_entries(zip, 0);
    std::vector<char> chunk(65536);
    bool whole = entries > 0;
    for (zip_int64_t n = 0; whole && n < entries; ++n)
        whole = entryReadsWhole(zip, zip_uint64_t(n), chunk);
    zip_discard(zip);
    if (!whole)
        throw FileError(FileOp::Write, file, kIncompleteFile);
}

// Streams the book's cells into one libxlsxwriter sheet, row by row. Each row is first collected
// from the book, then written: writing ahead collects under the book's lock and writes without it.
class XlsxBook::Writer {
public:
    Writer(const Impl &book, std::filesystem::path file) : d(book), m_file(std::move(file)) {}

    const std::filesystem::path &file() const { return m_file; }
    int rowEnd() const { return m_rowEnd; }
    std::pair<int, int> columns() const { return {m_colBegin, m_colEnd}; }

    // Rows go out in order, so libxlsxwriter can stream them and keep memory flat for big sheets.
    void open()
    {
        // Its temporary files go beside the workbook, else to the system's temporary folder.
        m_tmpdir = narrowFilePath(!d.scratchFolder.empty()     ? d.scratchFolder
                                  : m_file.parent_path().empty() ? std::filesystem::path(".")
                                                                 : m_file.parent_path());
        const std::optional<std::string> name = narrowFilePath(m_file);
        if (!name)
            throw FileError(FileOp::Write, m_file, kUnstorableText);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmpdir ? m_tmpdir->data() : nullptr;
        m_owner.book = workbook_new_opt(name->c_str(), &options);
        if (!m_owner.book)
            fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
        m_sheet = workbook_add_worksheet(m_owner.book, nullptr);
        if (!m_sheet)
            fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
    }

    // The cells' extent and fonts, from the book as it is. `growing`: rows are still being added,
    // and the font set last is taken to reach every row.
    void takeFrame(bool growing)
    {
        m_fonts = d.fonts;
        if (growing && !m_fonts.empty())
            m_fonts.back().first.row1 = kSheetRows - 1;
        m_colBegin = kSheetColumns;
        m_colEnd = m_rowEnd = -1;
        for (std::size_t c = 0; c < d.columns.size(); ++c) {
            if (d.columns[c].empty())
                continue;
            m_colBegin = std::min(m_colBegin, int(c));
            m_colEnd = std::max(m_colEnd, int(c));
            m_rowEnd = std::max(m_rowEnd, d.columns[c].back().row1);
        }
        for (const auto &[rect, name] : d.fonts) {
            m_colBegin = std::min(m_colBegin, rect.col0);
            m_colEnd = std::max(m_colEnd, rect.col1);
            m_rowEnd = std::max(m_rowEnd, rect.row1);
        }
        restart();
    }

    // True when the finished book, framed in `done`, gives every cell this writer wrote or will
    // write the font it gives them, over the same columns.
    bool framesAlike(const Writer &done) const
    {
        if (done.m_colBegin != m_colBegin || done.m_colEnd != m_colEnd)
            return false;
        // Fonts only change at a rectangle's edge: one row of each stretch between edges decides.
        std::vector<int> edges{0};
        for (const auto *fonts : {&m_fonts, &done.m_fonts}) {
            for (const auto &[rect, name] : *fonts) {
                edges.push_back(rect.row0);
                edges.push_back(rect.row1 + 1);
            }
        }
        for (const int row : edges) {
            if (row > done.m_rowEnd)
                continue;
            for (int col = m_colBegin; col <= m_colEnd; ++col) {
                const int mine = fontAt(row, col), theirs = done.fontAt(row, col);
                if ((mine < 0) != (theirs < 0) || (mine >= 0 && m_fonts[mine].second != done.m_fonts[theirs].second))
                    return false;
            }
        }
        return true;
    }

    // Rows of the finished book beyond what was written ahead.
    void extendTo(int rowEnd) { m_rowEnd = rowEnd; }

    // The book's runs have changed: lookups start again from each column's first run.
    void restart() { m_cursor.assign(std::size_t(std::max(m_colEnd + 1, 0)), 0); }

    // Settings that libxlsxwriter keeps apart from the rows, so they may come first.
    void writeSheetSettings()
    {
        if (d.frozenRows > 0)
            worksheet_freeze_panes(m_sheet, lxw_row_t(d.frozenRows), 0);
        if (d.autofilter) {
            const CellRect &r = *d.autofilter;
            if (lxw_error e = worksheet_autofilter(m_sheet, lxw_row_t(r.row0), lxw_col_t(r.col0),
                                                   lxw_row_t(r.row1), lxw_col_t(r.col1)))
                fail(m_file, e);
        }
        if (!d.rowLevels.empty())
            worksheet_outline_settings(m_sheet, LXW_TRUE, LXW_FALSE, LXW_FALSE, LXW_FALSE);
    }

    void writeColumnWidths()
    {
        for (const auto &[col, width] : d.widths) {
            if (lxw_error e = worksheet_set_column(m_sheet, col, col, width, nullptr))
                fail(m_file, e);
        }
    }

    // One row's cells as the book has them; texts point into the book's blocks, which never move.
    struct Row {
        int row = 0;
        std::uint8_t level = 0;
        int linkCol = -1;
        std::string url;
        struct Cell {
            int col;
            int font;
            Impl::Kind kind;
            const char *text;
            double number;
        };
        std::vector<Cell> cells;
    };

    void collect(int row, Row &out)
    {
        out.row = row;
        out.level = std::size_t(row) < d.rowLevels.size() ? d.rowLevels[std::size_t(row)] : 0;
        const auto link = d.links.find(row);
        out.linkCol = link == d.links.end() ? -1 : link->second.first;
        out.url = link == d.links.end() ? std::string() : link->second.second;
        out.cells.clear();
        for (int col = m_colBegin; col <= m_colEnd; ++col) {
            const int font = fontAt(row, col);
            if (const Impl::Run *run = runAt(row, col)) {
                const Impl::Block &block = d.blocks[run->block];
                const std::size_t index = std::size_t(row - block.rect.row0) * block.rect.cols() + (col - block.rect.col0);
                if (block.kind == Impl::Kind::Text)
                    out.cells.push_back({col, font, block.kind, block.chars.data() + block.starts[index], 0});
                else
                    out.cells.push_back({col, font, block.kind, nullptr, block.numbers[index]});
            } else if (font >= 0) {
                out.cells.push_back({col, font, Impl::Kind::Text, nullptr, 0});
            }
        }
    }

    void write(const Row &row)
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
            lxw_format *format = formatFor(cell.font, cell.kind == Impl::Kind::Currency);
            lxw_error e = LXW_NO_ERROR;
            if (cell.kind != Impl::Kind::Text)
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

    // Rows `from` to the end of the frame, collected and written one by one.
    void writeRows(int from)
    {
        Row row;
        for (int r = from; r <= m_rowEnd; ++r) {
            collect(r, row);
            write(row);
        }
    }

    void close()
    {
        lxw_workbook *book = std::exchange(m_owner.book, nullptr);
        errno = 0;
        if (lxw_error e = workbook_close(book))
            fail(m_file, e, m_tmpdir ? std::filesystem::path(*m_tmpdir) : std::filesystem::path());
    }

private:
    // The run holding the cell, walking each column's runs once from top to bottom.
    const Impl::Run *runAt(int row, int col)
    {
        if (std::size_t(col) >= d.columns.size())
            return nullptr;
        const auto &runs = d.columns[col];
        std::size_t &k = m_cursor[col];
        while (k < runs.size() && runs[k].row1 < row)
            ++k;
        return k < runs.size() && runs[k].row0 <= row ? &runs[k] : nullptr;
    }

    // The last font set on the cell; -1 for none.
    int fontAt(int row, int col) const
    {
        for (int f = int(m_fonts.size()) - 1; f >= 0; --f) {
            if (m_fonts[f].first.contains(col, row))
                return f;
        }
        return -1;
    }

    // One format per font name and number kind.
    lxw_format *formatFor(int font, bool currency)
    {
        if (font < 0 && !currency)
            return nullptr;
        lxw_format *&format = m_formats[{font, currency}];
        if (!format) {
            format = workbook_add_format(m_owner.book);
            if (!format)
                fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
            if (font >= 0)
                format_set_font_name(format, m_fonts[font].second.c_str());
            if (currency)
                format_set_num_format(format, kCurrencyFormat);
        }
        return format;
    }

    const Impl &d;
    std::filesystem::path m_file;
    std::optional<std::string> m_tmpdir;
    WorkbookOwner m_owner{nullptr};
    lxw_worksheet *m_sheet = nullptr;
    std::vector<std::pair<CellRect, std::string>> m_fonts;
    int m_colBegin = 0, m_colEnd = -1, m_rowEnd = -1;
    std::vector<std::size_t> m_cursor;
    std::map<std::pair<int, bool>, lxw_format *> m_formats;
};

// Writing ahead: a writer fed from the book on a thread of its own, in batches of rows collected
// under the book's lock and written without it.
class XlsxBook::Ahead {
public:
    Ahead(Impl &book, const std::filesystem::path &file) : d(book), writer(book, file) {}

    ~Ahead() { stop(); }

    void start()
    {
        writer.takeFrame(true);
        m_thread = std::thread([this] { run(); });
    }

    // Called with the book's lock held.
    void allow(int rows)
    {
        m_ready = std::max(m_ready, rows);
        m_wake.notify_one();
    }

    // The thread ends after its current batch; what it wrote stays in the writer.
    void stop()
    {
        {
            std::lock_guard lock(d.lock);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool failed() const { return m_failed; }

    Impl &d;
    Writer writer;

private:
    static constexpr int kBatch = 256;

    void run()
    {
        try {
            writer.open();
            std::vector<Writer::Row> batch(kBatch);
            std::unique_lock lock(d.lock);
            std::uint64_t seen = d.generation;
            for (;;) {
                m_wake.wait(lock, [&] { return m_stop || d.aheadStale || d.aheadWritten < m_ready; });
                if (m_stop || d.aheadStale)
                    return;
                if (seen != d.generation) {
                    writer.restart();
                    seen = d.generation;
                }
                const int from = d.aheadWritten;
                const int to = std::min(m_ready, from + kBatch);
                for (int row = from; row < to; ++row)
                    writer.collect(row, batch[std::size_t(row - from)]);
                d.aheadWritten = to;
                lock.unlock();
                for (int row = from; row < to; ++row)
                    writer.write(batch[std::size_t(row - from)]);
                lock.lock();
            }
        } catch (...) {
            // The file is written again at the end, where a failure is reported.
            std::lock_guard lock(d.lock);
            m_failed = true;
            d.aheadStale = true;
        }
    }

    std::thread m_thread;
    std::condition_variable m_wake;
    int m_ready = 0;  // rows below may be written; guarded by the book's lock
    bool m_stop = false;
    bool m_failed = false;
};

void XlsxBook::setScratchFolder(std::filesystem::path folder)
{
    d->scratchFolder = std::move(folder);
}

void XlsxBook::writeAhead(const std::filesystem::path &file)
{
    d->ahead.reset();
    {
        std::lock_guard lock(d->lock);
        d->aheadWritten = 0;
        d->aheadStale = false;
        d->aheadFont = d->fonts.empty() ? std::string() : d->fonts.back().second;
        d->ahead = std::make_unique<Ahead>(*d, file);
        d->ahead->start();
        // The columns the thread writes, as its frame has them.
        d->aheadCols = d->ahead->writer.columns();
    }
}

void XlsxBook::rowsDone(int rows)
{
    std::lock_guard lock(d->lock);
    if (d->ahead)
        d->ahead->allow(rows);
}

bool XlsxBook::aheadStale() const
{
    std::lock_guard lock(d->lock);
    return d->ahead && d->aheadStale;
}

int XlsxBook::rowsWrittenAhead() const
{
    std::lock_guard lock(d->lock);
    return d->ahead ? d->aheadWritten : 0;
}

void XlsxBook::save(const std::filesystem::path &file) const
{
    if (std::unique_ptr<Ahead> ahead = std::move(d->ahead)) {
        ahead->stop();
        Writer finished(*d, file);
        finished.takeFrame(false);
        const bool usable = !d->aheadStale && !ahead->failed() && ahead->writer.file() == file
                            && ahead->writer.framesAlike(finished)
                            && (!d->autofilter || d->autofilter->row1 + 1 >= d->aheadWritten);
        if (usable) {
            Writer &writer = ahead->writer;
            writer.extendTo(finished.rowEnd());
            writer.restart();
            writer.writeSheetSettings();
            writer.writeColumnWidths();
            writer.writeRows(d->aheadWritten);
            writer.close();
            verifyWorkbookFile(file);
            return;
        }
    }
    Writer writer(*d, file);
    writer.open();
    writer.writeSheetSettings();
    writer.writeColumnWidths();
    writer.takeFrame(false);
    writer.writeRows(0);
    writer.close();
    verifyWorkbookFile(file);
}

XlsxBook::~XlsxBook() = default;

}  // namespace qm::platform
