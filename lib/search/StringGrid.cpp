// Quillmark — the result grid as a plain table of texts.
#include "search/StringGrid.h"

#include <algorithm>

namespace qm {

namespace {
// Keeps the grid's texts in blocks of rows that exist just where something was written, so a tall
// grid costs little until it fills. Reads pass through rowCells, which gives null for a missing
// block, and writes through rowForWrite, which makes the block and takes back a release mark. A
// block's mark bits and releasedCount must change together, since the count alone decides when
// releaseRow frees it. Cells returns a reference, so its empty result has to be this lasting
// object and not a temporary.
const QString kEmpty;
}

TStringGrid::TStringGrid(int colCount, int rowCount, int defaultColWidth)
    : m_colCount(0), m_defaultColWidth(defaultColWidth)
{
    setColCount(colCount);
    setRowCount(rowCount);
}

void TStringGrid::setColCount(int count)
{
    count = std::max(count, 0);
    // Widening leaves stored rows short, as Cells reads the missing tail as empty. Narrowing must
    // cut them, or old texts would reappear once the grid is widened again.
    if (count < m_colCount) {
        for (const auto &block : m_blocks) {
            if (!block)
                continue;
            for (auto &row : block->rows) {
                if (static_cast<int>(row.size()) > count)
                    row.resize(count);
            }
        }
    }
    m_colCount = count;
    m_widths.resize(count, m_defaultColWidth);
}

void TStringGrid::setRowCount(int count)
{
    count = std::max(count, 0);
    if (count < m_rowCount) {
        // The rows past the end of a block that stays are emptied, as a grown grid's rows are.
        const int kept = count >> kBlockShift;
        if (kept < int(m_blocks.size()) && m_blocks[kept]) {
            Block &block = *m_blocks[kept];
            // With count 5000 the kept block is 1 and its rows 904 to 4095 are emptied, as 5000 -
            // 4096 = 904.
            for (int i = count & (kBlockRows - 1); i < kBlockRows; ++i) {
                std::vector<QString>().swap(block.rows[i]);
                if (block.released[i]) {
                    block.released[i] = false;
                    --block.releasedCount;
                }
            }
        }
    }
    m_rowCount = count;
    // Rounds up: 4096 rows need one block, 4097 need two. Added blocks start null.
    m_blocks.resize((std::size_t(count) + kBlockRows - 1) >> kBlockShift);
}

const std::vector<QString> *TStringGrid::rowCells(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return nullptr;
    const Block *block = m_blocks[std::size_t(row) >> kBlockShift].get();
    return block ? &block->rows[row & (kBlockRows - 1)] : nullptr;
}

std::vector<QString> &TStringGrid::rowForWrite(int row)
{
    std::unique_ptr<Block> &block = m_blocks[std::size_t(row) >> kBlockShift];
    if (!block)
        block = std::make_unique<Block>();
    const int i = row & (kBlockRows - 1);
    // A row written again after its release counts as held, so its block is not freed under it.
    if (block->released[i]) {
        block->released[i] = false;
        --block->releasedCount;
    }
    return block->rows[i];
}

const QString &TStringGrid::Cells(int col, int row) const
{
    const std::vector<QString> *cells = rowCells(row);
    if (!cells || col < 0)
        return kEmpty;
    return col < static_cast<int>(cells->size()) ? (*cells)[col] : kEmpty;
}

void TStringGrid::setCell(int col, int row, const QString &text)
{
    // The copy is made before any row is resized, so text may refer to a cell of this grid.
    setCell(col, row, QString(text));
}

void TStringGrid::setCell(int col, int row, QString &&text)
{
    if (row < 0 || row >= RowCount() || col < 0 || col >= m_colCount)
        return;
    const std::vector<QString> *held = rowCells(row);
    // A cell not stored yet already reads as empty, so no block is made for it.
    if (text.isEmpty() && (!held || col >= static_cast<int>(held->size())))
        return;
    auto &cells = rowForWrite(row);
    if (col >= static_cast<int>(cells.size()))
        cells.resize(col + 1);
    cells[col] = std::move(text);
}

void TStringGrid::clearCells(int row, int fromCol, int toCol)
{
    if (!rowCells(row))
        return;
    auto &cells = rowForWrite(row);
    fromCol = std::max(fromCol, 0);
    toCol = std::min(toCol, static_cast<int>(cells.size()) - 1);
    for (int c = fromCol; c <= toCol; ++c)
        cells[c] = QString();
}

void TStringGrid::releaseRow(int row)
{
    if (row < 0 || row >= RowCount())
        return;
    std::unique_ptr<Block> &block = m_blocks[std::size_t(row) >> kBlockShift];
    if (!block)
        return;
    const int i = row & (kBlockRows - 1);
    std::vector<QString>().swap(block->rows[i]);
    // The test keeps a row released twice from counting twice, which would free the block while
    // other rows still hold text.
    if (!block->released[i]) {
        block->released[i] = true;
        if (++block->releasedCount == kBlockRows)
            block.reset();
    }
}

int TStringGrid::colWidth(int col) const
{
    return col >= 0 && col < m_colCount ? m_widths[col] : m_defaultColWidth;
}

void TStringGrid::setColWidth(int col, int pixels)
{
    if (col >= 0 && col < m_colCount)
        m_widths[col] = pixels;
}

}  // namespace qm
