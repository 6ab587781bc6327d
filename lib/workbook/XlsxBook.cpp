// Quillmark — the book in memory: its sheets, their fonts, column widths, values, links, row styles
// and settings as they are set, and save(), which hands them to the writer.
#include "workbook/XlsxBook.h"
#include "workbook/XlsxBookModel.h"
#include "workbook/XlsxLimits.h"
#include "workbook/XlsxSheetWriter.h"
#include "workbook/XlsxWriteAhead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qm::platform {

namespace {

// A Currency holds the amount times this, as Excel's Currency type does.
constexpr long double kCurrencyScale = 10000.0L;
// The first sheet's name until it is given one: libxlsxwriter's, which the file has always had.
constexpr std::u16string_view kFirstSheetName = u"Sheet1";

}  // namespace

// Finds the block holding a cell and the cell's place in it, or nullptr for an empty cell, when
// `index` stays untouched. A column's runs are sorted and never overlap (add keeps them so), so
// only the last run starting at or above `row` can hold it. With runs 0-4 and 10-19, row 7 steps
// back to 0-4, which ends too early: empty.
auto XlsxSheetModel::cellAt(int row, int col, std::size_t &index) const -> const Block *
{
    if (std::size_t(col) >= columns.size())
        return nullptr;
    const auto &runs = columns[col];
    const auto run = std::upper_bound(runs.begin(), runs.end(), row, [](int r, const Run &x) { return r < x.row0; });
    if (run == runs.begin() || std::prev(run)->row1 < row)
        return nullptr;
    const Block &block = blocks[std::prev(run)->block];
    // Counted from the block's own corner, not the run's, so a run cut short by a later write
    // still finds its values. In a block from row 5 and columns 2 to 4, row 7 column 3 is (7 - 5)
    // * 3 + 1 = 7.
    index = std::size_t(row - block.rect.row0) * block.rect.cols() + (col - block.rect.col0);
    return &block;
}

// Whether the block would make the sheet differ from what was written ahead. It reads the old
// cells through cellAt, so it has to run before add replaces their runs.
bool XlsxSheetModel::changesWritten(const Block &block) const
{
    const CellRect &rect = block.rect;
    // No row of the block is written yet, so new values are fine; only a column outside those
    // being written ahead matters.
    if (rect.row0 >= aheadWritten)
        return rect.col0 < aheadCols.first || rect.col1 > aheadCols.second;
    for (int row = rect.row0; row <= std::min(rect.row1, aheadWritten - 1); ++row) {
        for (int col = rect.col0; col <= rect.col1; ++col) {
            std::size_t at = 0;
            const Block *old = cellAt(row, col, at);
            const std::size_t index = std::size_t(row - rect.row0) * rect.cols() + (col - rect.col0);
            // Filling a cell that was empty counts as a change, and so does another kind: the same
            // amount as Number and as Currency is not the same cell.
            if (!old || old->kind != block.kind)
                return true;
            // `at` and `index` differ when the old block has another shape. Each text ends in a
            // NUL, which lets strcmp compare them inside the shared buffers.
            if (block.kind == Kind::Text ? std::strcmp(old->chars.data() + old->starts[at],
                                                       block.chars.data() + block.starts[index]) != 0
                                         : old->numbers[at] != block.numbers[index])
                return true;
        }
    }
    return rect.col0 < aheadCols.first || rect.col1 > aheadCols.second;
}

// Both dimensions must match: a 3 x 2 array for a 2 x 3 range has the right number of items but
// would put them in the wrong cells.
void XlsxSheetModel::checkShape(const CellRect &rect, int rows, int cols) const
{
    if (rows != rect.rows() || cols != rect.cols())
        throw ExcelError("Value: an array of " + std::to_string(rows) + " x " + std::to_string(cols)
                         + " for a range of " + std::to_string(rect.rows()) + " x "
                         + std::to_string(rect.cols()));
}

// Puts the block over whatever its rectangle held. Older blocks stay in `blocks`, as runs refer to
// them by position; only the runs are cut. Writing rows 3-5 over a run of 0-9 leaves 0-2 and 6-9
// on the old block and 3-5 on the new one.
void XlsxSheetModel::add(Block &&block)
{
    std::lock_guard guard(lock);
    if (writingAhead() && changesWritten(block))
        aheadStale = true;
    ++generation;
    // The position the block takes at the push_back below; nothing else may be added to `blocks`
    // in between.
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
            // Not an else: a run reaching past the new block on both sides leaves two pieces.
            if (run.row1 > rect.row1)
                kept.push_back({rect.row1 + 1, run.row1, run.block});
        }
        kept.push_back({rect.row0, rect.row1, index});
        // The new run was appended last, whatever its rows; cellAt's binary search needs them in
        // order.
        std::sort(kept.begin(), kept.end(), [](const Run &a, const Run &b) { return a.row0 < b.row0; });
        columns[c] = std::move(kept);
    }
    blocks.push_back(std::move(block));
}

void XlsxSheet::setFontName(const CellRect &rect, std::u16string_view name)
{
    // The file format's limit; libxlsxwriter would cut longer names, possibly inside a character.
    if (name.empty() || name.size() > std::size_t(kMaxFontName))
        throw ExcelError("font name of " + std::to_string(name.size()) + " characters");
    std::string text = xlsxText(name);
    std::lock_guard lock(m->lock);
    // Writing ahead gave its columns the font set last; another font or other columns differ.
    if (m->writingAhead() && (text != m->aheadFont || rect.col0 != m->aheadCols.first || rect.col1 != m->aheadCols.second))
        m->aheadStale = true;
    m->fonts.emplace_back(rect, std::move(text));
}

// Width 0 is accepted, and 300 is stored as 255.
void XlsxSheet::setColumnWidth(const CellRect &rect, std::int32_t width)
{
    if (width < 0)
        throw ExcelError("ColumnWidth " + std::to_string(width) + " is negative");
    std::lock_guard lock(m->lock);
    for (int c = rect.col0; c <= rect.col1; ++c)
        m->widths[c] = std::min(width, kMaxColumnWidth);
}

// The whole block is built before add touches the sheet, so a text refused halfway through leaves
// the earlier cells as they were.
void XlsxSheet::setValue(const CellRect &rect, const TextArray &values)
{
    m->checkShape(rect, values.rows, values.cols);
    XlsxSheetModel::Block block{rect, XlsxSheetModel::Kind::Text, {}, {}, {}};
    block.starts.reserve(values.items.size());
    std::size_t units = 0;
    for (std::u16string_view text : values.items)
        units += text.size() + 1;
    // One char per unit and one for the NUL; converted text can be longer, and then the buffer
    // grows. That is why `starts` holds offsets and not pointers: "ab" and "c" start at 0 and 3.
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
    m->add(std::move(block));
}

void XlsxSheet::setValue(const CellRect &rect, const Int32Array &values)
{
    m->addNumbers(rect, values, XlsxSheetModel::Kind::Number, [](std::int32_t v) { return double(v); });
}

void XlsxSheet::setValue(const CellRect &rect, const CurrencyArray &values)
{
    // A scaled amount of 123456 becomes 12.3456. Dividing in long double rounds only once, at the
    // end, where that type holds all 64 bits of the amount.
    m->addNumbers(rect, values, XlsxSheetModel::Kind::Currency,
                  [](Currency v) { return double(static_cast<long double>(v.scaled) / kCurrencyScale); });
}

void XlsxSheet::setValue(const CellRect &rect, const NumberArray &values)
{
    // The same kind as 32-bit numbers, so rewriting a cell with an equal value through either
    // overload is no change to changesWritten.
    m->addNumbers(rect, values, XlsxSheetModel::Kind::Number, [](double v) { return v; });
}

// Rows count from 0, so `row` is also the number of rows kept in view: 1 keeps row 0, and 0
// freezes none.
void XlsxSheet::freezeRowsAbove(int row)
{
    if (row < 0 || row >= kSheetRows)
        throw ExcelError("no row " + std::to_string(row) + " to freeze above");
    std::lock_guard lock(m->lock);
    m->frozenRows = row;
}

void XlsxSheet::setAutofilter(const CellRect &rect)
{
    std::lock_guard lock(m->lock);
    m->autofilter = rect;
}

void XlsxSheet::setRowLevel(int row, int level)
{
    if (row < 0 || row >= kSheetRows || level < 0 || level > kMaxOutlineLevel)
        throw ExcelError("outline level " + std::to_string(level) + " for row " + std::to_string(row));
    std::lock_guard lock(m->lock);
    // Rows past the end of rowLevels have level 0, so setting 0 on one of them changes nothing
    // already written.
    if (m->writingAhead() && row < m->aheadWritten
        && level != (std::size_t(row) < m->rowLevels.size() ? m->rowLevels[std::size_t(row)] : 0))
        m->aheadStale = true;
    if (m->rowLevels.size() <= std::size_t(row))
        m->rowLevels.resize(std::size_t(row) + 1, 0);
    m->rowLevels[std::size_t(row)] = std::uint8_t(level);
}

void XlsxSheet::setLink(int col, int row, std::string url)
{
    if (url.empty() || url.size() > kMaxLinkBytes)
        throw ExcelError("a link of " + std::to_string(url.size()) + " bytes");
    std::lock_guard lock(m->lock);
    // Links are counted by row, so a full sheet still lets a row's existing link be replaced.
    if (!m->links.contains(row) && m->links.size() >= std::size_t(kMaxSheetLinks))
        throw ExcelError("more links than a sheet holds");
    // For a row without a link the lookup adds an empty entry, which differs from any accepted
    // link because an empty url is refused above; the assignment below fills it.
    if (m->writingAhead() && row < m->aheadWritten && m->links[row] != std::pair(col, url))
        m->aheadStale = true;
    m->links[row] = {col, std::move(url)};
}

// Styles are kept as stretches that never overlap: first row, last row and an index into `styles`.
// A new stretch cuts those it meets, as add does with runs.
void XlsxSheet::setRowStyle(int row0, int row1, const RowStyle &style)
{
    if (row0 < 0 || row1 < row0 || row1 >= kSheetRows || style.fill.value_or(0) > kMaxRgb
        || style.fontColor.value_or(0) > kMaxRgb)
        throw ExcelError("a row style for rows " + std::to_string(row0) + " to " + std::to_string(row1));
    std::lock_guard lock(m->lock);
    // Compares with the old styles, so it must come before the stretches are cut. Rows without a
    // stretch count as having an empty style.
    if (m->writingAhead() && row0 < m->aheadWritten) {
        for (int row = row0; row <= std::min(row1, m->aheadWritten - 1); ++row) {
            const int old = m->styleAt(row);
            if ((old < 0 ? RowStyle{} : m->styles[std::size_t(old)]) != style) {
                m->aheadStale = true;
                break;
            }
        }
    }
    // The stretches that overlap keep what lies outside the new one.
    auto &stretches = m->rowStyles;
    // Starts at the first stretch that can overlap. Only the one before upper_bound can reach into
    // row0 from above, since stretches don't overlap.
    auto at = stretches.upper_bound(row0);
    if (at != stretches.begin() && std::prev(at)->second.first >= row0)
        --at;
    std::vector<std::pair<int, std::pair<int, std::size_t>>> kept;
    while (at != stretches.end() && at->first <= row1) {
        // A copy, because the entry is erased below while its values are still needed.
        const auto [first, rest] = *at;
        if (first < row0)
            kept.push_back({first, {row0 - 1, rest.second}});
        if (rest.first > row1)
            kept.push_back({row1 + 1, rest});
        at = stretches.erase(at);
    }
    // Inserted only after the erasing: a left piece has the same key as the stretch it came from.
    // Style B on rows 3-5 of a stretch 0-9 in A gives 0-2 A, 3-5 B and 6-9 A.
    stretches.insert(kept.begin(), kept.end());
    if (style.empty())
        return;
    // Equal styles share one entry. Entries are not removed here when their last stretch goes, so
    // the stored indexes stay valid.
    auto known = std::find(m->styles.begin(), m->styles.end(), style);
    if (known == m->styles.end())
        known = m->styles.insert(m->styles.end(), style);
    stretches[row0] = {row1, std::size_t(known - m->styles.begin())};
}

// The index into `styles` for a row, or -1 when no stretch covers it. It takes no lock itself;
// setRowStyle calls it with the lock held.
int XlsxSheetModel::styleAt(int row) const
{
    auto at = rowStyles.upper_bound(row);
    if (at == rowStyles.begin() || std::prev(at)->second.first < row)
        return -1;
    return int(std::prev(at)->second.second);
}

XlsxBook::XlsxBook() : d(std::make_unique<Impl>())
{
    // The Impl is itself the first sheet's model; those of added sheets are in `later`, so sheet i
    // from 1 on is later[i - 1].
    d->handles.emplace_back(*d);
}

int XlsxBook::sheetCount() const
{
    return int(d->handles.size());
}

XlsxSheet &XlsxBook::sheet(int index)
{
    if (index < 0 || std::size_t(index) >= d->handles.size())
        throw ExcelError("no sheet " + std::to_string(index));
    return d->handles[std::size_t(index)];
}

std::vector<std::u16string> XlsxBook::sheetNames() const
{
    // An unnamed first sheet counts as "Sheet1" here, so checkSheetName refuses that name for an
    // added sheet.
    std::vector<std::u16string> names{d->name.empty() ? std::u16string(kFirstSheetName) : d->name};
    for (const auto &sheet : d->later)
        names.push_back(sheet->name);
    return names;
}

// Throws ExcelError unless `name` may name the sheet at `index` beside the others.
void XlsxBook::checkSheetName(std::u16string_view name, std::size_t index) const
{
    if (const std::optional<std::string> problem = sheetNameProblem(name))
        throw ExcelError(*problem);
    const std::vector<std::u16string> names = sheetNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Skipping the sheet's own index lets it be renamed to a different casing of its present
        // name. addSheet passes the index after the last, so it is compared with every sheet.
        if (i != index && sameSheetName(names[i], name))
            throw ExcelError("a sheet name that another sheet has");
    }
}

XlsxSheet &XlsxBook::addSheet(std::u16string_view name)
{
    checkSheetName(name, d->handles.size());
    // The handle keeps a pointer to the model, so each model is allocated on its own and stays put
    // when `later` grows.
    auto &model = d->later.emplace_back(std::make_unique<XlsxSheetModel>());
    model->name = name;
    return d->handles.emplace_back(*model);
}

void XlsxBook::setFirstSheetName(std::u16string_view name)
{
    checkSheetName(name, 0);
    std::lock_guard lock(d->lock);
    // The sheet written ahead has its name from the start.
    if (d->writingAhead() && d->name != name)
        d->aheadStale = true;
    d->name = name;
}

void XlsxBook::setScratchFolder(std::filesystem::path folder)
{
    d->scratchFolder = std::move(folder);
}

void XlsxBook::save(const std::filesystem::path &file) const
{
    // What was written ahead is kept when the finished book shows it the same.
    d->aheadOn = false;
    // Taken out of the book, so a second save writes from scratch. When finish fails, `ahead` is
    // destroyed at the end of this statement, ending its thread before the Writer opens the same
    // file.
    if (std::unique_ptr<Ahead> ahead = std::move(d->ahead); ahead && ahead->finish(file)) {
        verifyWorkbookFile(file);
        return;
    }
    Writer writer(*d, file);
    writer.open();
    writer.writeSheetSettings();
    writer.writeColumnWidths();
    writer.takeFrame(false);
    writer.writeRows(0);
    writer.writeLaterSheets();
    // libxlsxwriter puts the .xlsx together only on closing, so the file can't be checked before
    // this.
    writer.close();
    verifyWorkbookFile(file);
}

// Defined where Ahead is complete: the book's writing ahead, its last member, ends its thread
// before the rest of the book goes.
XlsxBook::~XlsxBook() = default;

}  // namespace qm::platform
