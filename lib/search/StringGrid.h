// Quillmark — the result grid as a plain table of texts.
// The view binds to it through an adapter; the search and the export use it without a window.
#pragma once

#include <QString>

#include <vector>

namespace qm {

// A grid of texts addressed as Cells(column, row), with a width in pixels per column.
// Row 0 is the header row and column 0 the number column; both are "fixed" only in the view.
// Cells outside the stored range read as empty; shrinking a dimension drops the cells beyond it.
class TStringGrid {
public:
    explicit TStringGrid(int colCount = 5, int rowCount = 5, int defaultColWidth = 64);

    int ColCount() const { return m_colCount; }
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    void setColCount(int count);
    void setRowCount(int count);

    // Reads outside 0 <= col < ColCount(), 0 <= row < RowCount() give ""; writes there (and
    // clearCells, setColWidth outside the grid) are ignored.
    const QString &Cells(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    void setCell(int col, int row, QString &&text);
    // Empties columns [fromCol, toCol] of one row.
    void clearCells(int row, int fromCol, int toCol);
    // Empties a whole row and frees its storage: for a caller that keeps the row elsewhere.
    void releaseRow(int row);

    int colWidth(int col) const;
    void setColWidth(int col, int pixels);
    int defaultColWidth() const { return m_defaultColWidth; }

private:
    int m_colCount;
    int m_defaultColWidth;
    std::vector<std::vector<QString>> m_rows;  // a row may be shorter than m_colCount
    std::vector<int> m_widths;                 // one per column
};

}  // namespace qm
