// Quillmark — the book in memory: fonts, column widths, values, links and sheet settings as they
// are set, and save(), which hands them to the writer.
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

}  // namespace

auto XlsxBook::Impl::cellAt(int row, int col, std::size_t &index) const -> const Block *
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

bool XlsxBook::Impl::changesWritten(const Block &block) const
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

void XlsxBook::Impl::checkShape(const CellRect &rect, int rows, int cols) const
{
    if (rows != rect.rows() || cols != rect.cols())
        throw ExcelError("Value: an array of " + std::to_string(rows) + " x " + std::to_string(cols)
                         + " for a range of " + std::to_string(rect.rows()) + " x "
                         + std::to_string(rect.cols()));
}

void XlsxBook::Impl::add(Block &&block)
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
                  [](Currency v) { return double(static_cast<long double>(v.scaled) / kCurrencyScale); });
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

void XlsxBook::setScratchFolder(std::filesystem::path folder)
{
    d->scratchFolder = std::move(folder);
}

void XlsxBook::save(const std::filesystem::path &file) const
{
    // What was written ahead is kept when the finished book shows it the same.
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
    writer.close();
    verifyWorkbookFile(file);
}

// Defined where Ahead is complete: the book's writing ahead, its last member, ends its thread
// before the rest of the book goes.
XlsxBook::~XlsxBook() = default;

}  // namespace qm::platform
