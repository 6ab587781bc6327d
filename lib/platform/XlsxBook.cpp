// Quillmark — a one-sheet workbook built in memory and written as an .xlsx file with libxlsxwriter.
#include "platform/XlsxBook.h"
#include "platform/XlsxBookDetail.h"

#include "platform/Utf8.h"

#include "platform/AnsiText.h"
#include "platform/FileError.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace qm::platform {

namespace {

// Collects one sheet's values, fonts, widths, links and row levels in memory and writes them as an
// .xlsx file in a single pass. Calls on the range and font objects reach the shared book through
// XlsxBookState::open, which refuses them once the book is closed. The setters only store data in
// Impl; the disk is not touched until save. There a Writer streams the rows from top to bottom
// into libxlsxwriter, and the finished file is read back with libzip before save returns.
bool isHex(char16_t ch)
{
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

// Counts every byte except UTF-8 continuation bytes, those of the form 10xxxxxx. U+00E9 is stored
// as C3 A9: C3 counts, A9 does not, so the result is 1.
std::size_t codePoints(std::string_view utf8)
{
    return std::count_if(utf8.begin(), utf8.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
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
        // Letters form a base-26 number without a zero: A is 1, Z is 26, and AB gives 1 * 26 + 2 =
        // 28. With at most three letters the value cannot pass 18278, so it does not overflow
        // before the column check.
        col = col * 26 + (ch - u'A' + 1);
        ++i;
    }
    if (i == letters || col > kSheetColumns)
        return false;
    if (i < name.size() && name[i] == u'$')
        ++i;
    const std::size_t digits = i;
    long long value = 0;
    // The bound on value ends the loop soon after the number passes the last row, so a long string
    // of digits cannot overflow.
    while (i < name.size() && name[i] >= u'0' && name[i] <= u'9' && value <= kSheetRows)
        value = value * 10 + (name[i++] - u'0');
    // Besides a row that is too large, this refuses a missing number, anything after the number,
    // and row 0. Leading zeros pass, so "A01" is row 1.
    if (i == digits || i != name.size() || value < 1 || value > kSheetRows)
        return false;
    row = static_cast<int>(value);
    return true;
}

}  // namespace

// Accepts the two corners in any order and turns 1-based references into 0-based, inclusive
// bounds. "C5" and "A2" parse as column 3, row 5 and column 1, row 2, which gives columns 0 to 2
// and rows 1 to 4. Throws ExcelError when either name is not a single cell.
CellRect rangeBetween(std::u16string_view first, std::u16string_view last)
{
    int c0, r0, c1, r1;
    if (!parseCell(first, c0, r0) || !parseCell(last, c1, r1))
        throw ExcelError("bad range " + xlsxText(first) + ':' + xlsxText(last));
    return {std::min(c0, c1) - 1, std::min(r0, r1) - 1, std::max(c0, c1) - 1, std::max(r0, r1) - 1};
}

// Converts UTF-16 to the UTF-8 form in which the file stores strings, replacing or escaping what
// XML 1.0 cannot carry. U+0000 becomes _x0000_, so the result holds no NUL byte; Impl::Block
// depends on that to end its texts with one.
std::string xlsxText(std::u16string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t at = i;
        char32_t cp = nextCodePoint(text, i);
        if (cp == 0xFFFE || cp == 0xFFFF)
            cp = 0xFFFD;
        // A carriage return, 0x0D, has the high digit 0 and the low digit D and becomes _x000D_.
        // Two computed digits are enough because only values below 0x20 get here.
        if (cp < 0x20 && cp != u'\t' && cp != u'\n') {
            out += "_x00";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xF];
            out += '_';
        } else if (cp == u'_' && at + 6 < n && text[at + 1] == u'x' && isHex(text[at + 2]) && isHex(text[at + 3])
                   && isHex(text[at + 4]) && isHex(text[at + 5]) && text[at + 6] == u'_') {
            // Text that already looks like an escape would be decoded by the reader, so its first
            // underscore is escaped: _x0041_ is stored as _x005F_x0041_ and reads back as typed.
            // Only the underscore is consumed here; the other characters follow in later turns of
            // the loop.
            out += "_x005F_";
        } else {
            appendUtf8(out, cp);
        }
    }
    return out;
}

// Holds the sheet until it is saved. Each value write keeps a block of its own, and columns
// records which rows still take their values from which block, so a later write overrides an
// earlier one without changing its data. A block that is fully overwritten stays in memory as long
// as the book.
struct XlsxBook::Impl {
    // Number and Currency both fill Block::numbers and differ only in the cell format; Text fills
    // chars and starts instead.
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

    std::vector<Block> blocks;
    // Indexed by 0-based column. A column's runs are sorted by row and do not overlap; add keeps
    // it so, and writeCells and runAt rely on it.
    std::vector<std::vector<Run>> columns;
    std::vector<std::pair<CellRect, std::string>> fonts;  // later entries win
    std::map<int, int> widths;
    int frozenRows = 0;
    std::optional<CellRect> autofilter;
    std::vector<std::uint8_t> rowLevels;  // index = row; rows beyond are level 0
    std::map<int, std::pair<int, std::string>> links;  // row -> column and URL

    // Runs before a block is built, so a mismatched array changes nothing. writeCell works out
    // positions from the rectangle alone and would pick the wrong items if the shapes differed.
    void checkShape(const CellRect &rect, int rows, int cols) const
    {
        if (rows != rect.rows() || cols != rect.cols())
            throw ExcelError("Value: an array of " + std::to_string(rows) + " x " + std::to_string(cols)
                             + " for a range of " + std::to_string(rect.rows()) + " x "
                             + std::to_string(rect.cols()));
    }

    // Makes the new block the source of its whole rectangle. In each column, older runs that
    // overlap it are cut down to the rows outside. Writing rows 3 to 5 over a run of rows 0 to 9
    // leaves 0 to 2 and 6 to 9 with the old block and gives 3 to 5 to the new one.
    void add(Block &&block)
    {
        // The block is appended only after the loop, so its index is the size before that. rect
        // refers into block and must not be used once the block has been moved.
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
            // The new run was appended last, but older runs may lie below it. Comparing first rows
            // is enough because the runs do not overlap.
            std::sort(kept.begin(), kept.end(), [](const Run &a, const Run &b) { return a.row0 < b.row0; });
            columns[c] = std::move(kept);
        }
        blocks.push_back(std::move(block));
    }

    // Both number arrays are stored as double, so they share one storage and one write path;
    // convert supplies the only step that differs.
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
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
XlsxBook::~XlsxBook() = default;

void XlsxBook::setFontName(const CellRect &rect, std::u16string_view name)
{
    // The file format's limit; libxlsxwriter would cut longer names, possibly inside a character.
    if (name.empty() || name.size() > std::size_t(kMaxFontName))
        throw ExcelError("font name of " + std::to_string(name.size()) + " characters");
    d->fonts.emplace_back(rect, xlsxText(name));
}

void XlsxBook::setColumnWidth(const CellRect &rect, std::int32_t width)
{
    if (width < 0)
        throw ExcelError("ColumnWidth " + std::to_string(width) + " is negative");
    // A width belongs to the whole column, so the rows of the rectangle play no part. A width that
    // is too large is lowered to kMaxColumnWidth, not refused, and a later call for the same
    // column replaces the earlier one.
    for (int c = rect.col0; c <= rect.col1; ++c)
        d->widths[c] = std::min(width, kMaxColumnWidth);
}

// Packs all texts into one string instead of keeping a string object per cell: "ab" and "c" become
// a, b, NUL, c, NUL with starts 0 and 3. The block stays local until every text has passed both
// limits, so a throw leaves the book as it was.
void XlsxBook::setValue(const CellRect &rect, const TextArray &values)
{
    d->checkShape(rect, values.rows, values.cols);
    Impl::Block block{rect, Impl::Kind::Text, {}, {}, {}};
    block.starts.reserve(values.items.size());
    for (std::u16string_view text : values.items) {
        const std::size_t start = block.chars.size();
        // Counts UTF-16 units, so a character stored as a surrogate pair counts twice here but
        // once in the check after escaping.
        if (text.size() > std::size_t(kMaxCellText))
            throw ExcelError("Value: a text of " + std::to_string(text.size()) + " characters is longer than a cell holds");
        block.chars += xlsxText(text);
        // Escapes count against the limit too, as the file stores them.
        if (codePoints(std::string_view(block.chars).substr(start)) > std::size_t(kMaxCellText))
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
    // The scaled integer counts ten-thousandths, so 123450 becomes 12.345. Dividing in long double
    // keeps large amounts more exact where that type is wider than double.
    d->addNumbers(rect, values, Impl::Kind::Currency,
                  [](Currency v) { return double(static_cast<long double>(v.scaled) / 10000.0L); });
}

void XlsxBook::freezeRowsAbove(int row)
{
    if (row < 0 || row >= kSheetRows)
        throw ExcelError("no row " + std::to_string(row) + " to freeze above");
    // The row is 0-based and is itself the first one to scroll, so the same number is the count of
    // frozen rows: 1 freezes the top row, 0 freezes none.
    d->frozenRows = row;
}

void XlsxBook::setAutofilter(const CellRect &rect)
{
    d->autofilter = rect;
}

void XlsxBook::setRowLevel(int row, int level)
{
    if (row < 0 || row >= kSheetRows || level < 0 || level > kMaxOutlineLevel)
        throw ExcelError("outline level " + std::to_string(level) + " for row " + std::to_string(row));
    // Rows skipped while growing get level 0, which writeCells treats as no outline. Setting row 4
    // first makes a vector of five entries.
    if (d->rowLevels.size() <= std::size_t(row))
        d->rowLevels.resize(std::size_t(row) + 1, 0);
    d->rowLevels[std::size_t(row)] = std::uint8_t(level);
}

// A link takes effect only where a text was written to the same cell: writeCell then uses that
// text as its label and ignores the link on numbers and empty cells. It may be set before or after
// the value.
void XlsxBook::setLink(int col, int row, std::string url)
{
    if (url.empty() || url.size() > 2079)
        throw ExcelError("a link of " + std::to_string(url.size()) + " bytes");
    // A row holds one link, and a second call replaces it together with its column. The limit
    // applies only to rows that have none yet, so replacing still works on a full sheet.
    if (!d->links.contains(row) && d->links.size() >= std::size_t(kMaxSheetLinks))
        throw ExcelError("more links than a sheet holds");
    d->links[row] = {col, std::move(url)};
}

// The font and range objects below fetch the book through here on each setter call, not when they
// are created. One that is kept after the workbook was closed therefore throws ExcelError instead
// of changing the book.
XlsxBook &XlsxBookState::open()
{
    if (closed)
        throw ExcelError("the workbook has been handed over");
    return book;
}

namespace {

// Knows its cells only by their rectangle and shares ownership of the state, so it stays usable
// after the range or worksheet it came from is gone.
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
    // Within this class the plain name Font means this method, so the class needs its namespace
    // written out.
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
        // A bad reference throws here, at once; whether the workbook is still open is checked only
        // when the range is used.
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

// Running out of memory keeps its own error number; every other libxlsxwriter error becomes
// kWorkbookFailed.
[[noreturn]] void fail(const std::filesystem::path &file, lxw_error error)
{
    throw FileError(FileOp::Write, file,
                    error == LXW_ERROR_MEMORY_MALLOC_FAILED ? ENOMEM : kWorkbookFailed);
}

// The name of an XML part's root element, from the start of the part.
std::string rootElement(const std::string &head)
{
    std::size_t i = 0;
    while ((i = head.find('<', i)) != std::string::npos) {
        // A question mark or exclamation mark after the bracket means an XML declaration, comment
        // or doctype, not an element, so the search goes on.
        if (i + 1 < head.size() && head[i + 1] != '?' && head[i + 1] != '!') {
            const std::size_t end = head.find_first_of(" />\r\n\t", i + 1);
            // A name that reaches the end of head without a delimiter may be cut short. It counts
            // as not found, and entryReadsWhole then rejects the part.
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
    // Only the two ends are kept, up to 512 bytes for the root element's name and 256 for its
    // closing tag, so memory stays flat however large the entry is.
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
    // zip_fread gives 0 at the end of the data and -1 on an error. The entry is closed before the
    // two are told apart, so neither path leaks it.
    if (got < 0)
        return false;
    const std::string_view part(name);
    if (part.ends_with(".xml") || part.ends_with(".rels")) {
        const std::string root = rootElement(head);
        // XML allows white space after the closing tag, so it is dropped before the comparison.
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
    // An archive without entries fails as well. The loop stops at the first bad entry instead of
    // throwing, so that zip_discard still closes the archive.
    bool whole = entries > 0;
    for (zip_int64_t n = 0; whole && n < entries; ++n)
        whole = entryReadsWhole(zip, zip_uint64_t(n), chunk);
    zip_discard(zip);
    if (!whole)
        throw FileError(FileOp::Write, file, kIncompleteFile);
}

// Streams the book's cells into one libxlsxwriter sheet, row by row.
class XlsxBook::Writer {
public:
    // Both arguments are kept as references and must outlive the Writer, which makes one pass:
    // open, settings, widths, cells, close.
    Writer(const Impl &book, const std::filesystem::path &file) : d(book), m_file(file) {}

    // Rows go out in order, so libxlsxwriter can stream them and keep memory flat for big sheets.
    void open()
    {
        // Its temporary files go beside the workbook, else to the system's temporary folder.
        m_tmpdir = narrowFilePath(m_file.parent_path().empty() ? std::filesystem::path(".") : m_file.parent_path());
        const std::optional<std::string> name = narrowFilePath(m_file);
        if (!name)
            throw FileError(FileOp::Write, m_file, kUnstorableText);
        lxw_workbook_options options{};
        // In this mode libxlsxwriter holds only the current row and flushes it when a later one
        // starts. Cells sent for an earlier row would be lost, so writeCells must go row by row.
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmpdir ? m_tmpdir->data() : nullptr;
        m_owner.book = workbook_new_opt(name->c_str(), &options);
        if (!m_owner.book)
            fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
        m_sheet = workbook_add_worksheet(m_owner.book, nullptr);
        if (!m_sheet)
            fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
    }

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
        // The arguments show the outline, place its symbols above and to the left of the grouped
        // cells, and leave automatic styles off.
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

    void writeCells()
    {
        // These start values lie outside the sheet on purpose: an empty book leaves colEnd and
        // rowEnd at -1, the loops below do not run, and the sheet comes out empty.
        int colBegin = kSheetColumns, colEnd = -1, rowEnd = -1;
        for (std::size_t c = 0; c < d.columns.size(); ++c) {
            if (d.columns[c].empty())
                continue;
            colBegin = std::min(colBegin, int(c));
            colEnd = std::max(colEnd, int(c));
            // The last run reaches furthest down because the runs are sorted and do not overlap.
            rowEnd = std::max(rowEnd, d.columns[c].back().row1);
        }
        // Cells that have a font but no value are written as formatted blanks, so fonts widen the
        // area too. A font set down to the last row makes the loop visit every row of the sheet.
        for (const auto &[rect, name] : d.fonts) {
            colBegin = std::min(colBegin, rect.col0);
            colEnd = std::max(colEnd, rect.col1);
            rowEnd = std::max(rowEnd, rect.row1);
        }
        // One position per column, kept from row to row. max turns a colEnd of -1 into size 0.
        std::vector<std::size_t> cursor(std::max(colEnd + 1, 0), 0);
        for (int row = 0; row <= rowEnd; ++row) {
            // A row's level goes out before its cells: the rows are streamed.
            if (std::size_t(row) < d.rowLevels.size() && d.rowLevels[std::size_t(row)] > 0) {
                lxw_row_col_options options{};
                options.level = d.rowLevels[std::size_t(row)];
                if (lxw_error e = worksheet_set_row_opt(m_sheet, lxw_row_t(row), LXW_DEF_ROW_HEIGHT, nullptr, &options))
                    fail(m_file, e);
            }
            const auto link = d.links.find(row);
            // Looked up once per row, so writeCell only compares the column.
            m_link = link == d.links.end() ? nullptr : &link->second;
            for (int col = colBegin; col <= colEnd; ++col)
                writeCell(row, col, runAt(row, col, cursor));
        }
    }

    void close()
    {
        // workbook_close frees the workbook even when it fails, so ownership is given up first;
        // otherwise the throw below would make WorkbookOwner free it a second time.
        lxw_workbook *book = std::exchange(m_owner.book, nullptr);
        if (lxw_error e = workbook_close(book))
            fail(m_file, e);
    }

private:
    // The run holding the cell, walking each column's runs once from top to bottom.
    const Impl::Run *runAt(int row, int col, std::vector<std::size_t> &cursor) const
    {
        // Fonts can reach further right than any value, and those columns have no run list.
        if (std::size_t(col) >= d.columns.size())
            return nullptr;
        const auto &runs = d.columns[col];
        std::size_t &k = cursor[col];
        // The cursor never moves back, so rows must be asked for in rising order. With runs 0 to 2
        // and 6 to 9, row 4 steps past the first run and finds the second starting later, so the
        // cell has no value; row 6 then finds it.
        while (k < runs.size() && runs[k].row1 < row)
            ++k;
        return k < runs.size() && runs[k].row0 <= row ? &runs[k] : nullptr;
    }

    // The last font set on the cell; -1 for none.
    int fontAt(int row, int col) const
    {
        // Searching from the newest entry lets the last font set win. The scan is repeated for
        // each cell, so many font calls slow down a large sheet.
        for (int f = int(d.fonts.size()) - 1; f >= 0; --f) {
            if (d.fonts[f].first.contains(col, row))
                return f;
        }
        return -1;
    }

    void writeCell(int row, int col, const Impl::Run *run)
    {
        const int font = fontAt(row, col);
        lxw_error e = LXW_NO_ERROR;
        if (run) {
            const Impl::Block &block = d.blocks[run->block];
            // Items lie row by row, counted from the block's original rectangle even when later
            // writes took some of its rows. For rows 4 to 6 and columns 2 to 4, the cell at row 5,
            // column 3 is item 1 * 3 + 1 = 4.
            const std::size_t index = std::size_t(row - block.rect.row0) * block.rect.cols() + (col - block.rect.col0);
            lxw_format *format = formatFor(font, block.kind == Impl::Kind::Currency);
            if (block.kind == Impl::Kind::Text && m_link && m_link->first == col)
                e = worksheet_write_url_opt(m_sheet, row, lxw_col_t(col), m_link->second.c_str(), format,
                                            block.chars.data() + block.starts[index], nullptr);
            else if (block.kind == Impl::Kind::Text)
                e = worksheet_write_string(m_sheet, row, lxw_col_t(col), block.chars.data() + block.starts[index], format);
            else
                e = worksheet_write_number(m_sheet, row, lxw_col_t(col), block.numbers[index], format);
        } else if (font >= 0) {
            // libxlsxwriter ignores a blank cell without a format; font is at least 0 here, so
            // formatFor returns one.
            e = worksheet_write_blank(m_sheet, row, lxw_col_t(col), formatFor(font, false));
        }
        if (e)
            fail(m_file, e);
    }

    // One format per font name and number kind.
    lxw_format *formatFor(int font, bool currency)
    {
        if (font < 0 && !currency)
            return nullptr;
        // The key is the font's index in fonts, with -1 for none, so currency cells without a font
        // share an entry too. A new key starts as a null pointer, and the reference lets the
        // format created below fill that slot. The workbook owns the formats and frees them.
        lxw_format *&format = m_formats[{font, currency}];
        if (!format) {
            format = workbook_add_format(m_owner.book);
            if (!format)
                fail(m_file, LXW_ERROR_MEMORY_MALLOC_FAILED);
            if (font >= 0)
                format_set_font_name(format, d.fonts[font].second.c_str());
            if (currency)
                format_set_num_format(format, kCurrencyFormat);
        }
        return format;
    }

    const Impl &d;
    const std::filesystem::path &m_file;
    std::optional<std::string> m_tmpdir;
    // Declared after m_tmpdir and so destroyed before it: the workbook is gone before the folder
    // name whose pointer it was given.
    WorkbookOwner m_owner{nullptr};
    lxw_worksheet *m_sheet = nullptr;
    std::map<std::pair<int, bool>, lxw_format *> m_formats;
    const std::pair<int, std::string> *m_link = nullptr;  // the current row's
};

// The archive is only put together by close, so the check has to come after it. If an earlier step
// throws, WorkbookOwner frees the workbook. The book itself is not changed and can be saved again.
void XlsxBook::save(const std::filesystem::path &file) const
{
    Writer writer(*d, file);
    writer.open();
    writer.writeSheetSettings();
    writer.writeColumnWidths();
    writer.writeCells();
    writer.close();
    verifyWorkbookFile(file);
}

}  // namespace qm::platform
