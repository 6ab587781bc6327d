// Quillmark — the result grid as a plain table of texts.
// The view binds to it through an adapter; the search and the export use it without a window.
#pragma once

#include <QString>

#include <bitset>
#include <memory>
#include <vector>

namespace qm {

// A grid of texts addressed as Cells(column, row), with a width in pixels per column.
// Row 0 is the header row and column 0 the number column; both are "fixed" only in the view.
// Cells outside the stored range read as empty; shrinking a dimension drops the cells beyond it.
class TStringGrid {
public:
    explicit TStringGrid(int colCount = 5, int rowCount = 5, int defaultColWidth = 64);

    int ColCount() const { return m_colCount; }
    int RowCount() const { return m_rowCount; }
    void setColCount(int count);
    void setRowCount(int count);

    // Reads outside 0 <= col < ColCount(), 0 <= row < RowCount() give ""; writes there (and
    // clearCells, setColWidth outside the grid) are ignored.
    const QString &Cells(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    void setCell(int col, int row, QString &&text);
    // Empties columns [fromCol, toCol] of one row.
    void clearCells(int row, int fromCol, int toCol);
    // Empties a whole row and frees its storage: for a caller that keeps the row elsewhere. Once
    // every row of a block is released, the block itself is freed, so that a grid whose rows all
    // leave it as they are made stays small however many rows it counts.
    void releaseRow(int row);

    int colWidth(int col) const;
    void setColWidth(int col, int pixels);
    int defaultColWidth() const { return m_defaultColWidth; }

private:
    // Rows are kept in blocks, made when a cell of theirs is first written.
    static constexpr int kBlockShift = 12;  // 4,096 rows: about 100 KB a block
    static constexpr int kBlockRows = 1 << kBlockShift;
    struct Block {
        std::vector<QString> rows[kBlockRows];  // a row may be shorter than m_colCount
        std::bitset<kBlockRows> released;
        int releasedCount = 0;
    };
    // The row's cells, or null where its block is not made.
    const std::vector<QString> *rowCells(int row) const;
    std::vector<QString> &rowForWrite(int row);

    int m_colCount;
    int m_defaultColWidth;
    int m_rowCount = 0;
    std::vector<std::unique_ptr<Block>> m_blocks;  // index = row / kBlockRows
    std::vector<int> m_widths;                     // one per column
};

}  // namespace qm
