// Quillmark — the result grid as a plain table of texts.
#include "search/StringGrid.h"

#include <algorithm>

namespace qm {

namespace {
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
    if (count < m_colCount) {
        for (auto &row : m_rows) {
            if (static_cast<int>(row.size()) > count)
                row.resize(count);
        }
    }
    m_colCount = count;
    m_widths.resize(count, m_defaultColWidth);
}

void TStringGrid::setRowCount(int count)
{
    m_rows.resize(std::max(count, 0));
}

const QString &TStringGrid::Cells(int col, int row) const
{
    if (row < 0 || row >= RowCount() || col < 0)
        return kEmpty;
    const auto &cells = m_rows[row];
    return col < static_cast<int>(cells.size()) ? cells[col] : kEmpty;
}

void TStringGrid::setCell(int col, int row, const QString &text)
{
    setCell(col, row, QString(text));
}

void TStringGrid::setCell(int col, int row, QString &&text)
{
    if (row < 0 || row >= RowCount() || col < 0 || col >= m_colCount)
        return;
    auto &cells = m_rows[row];
    if (col >= static_cast<int>(cells.size())) {
        if (text.isEmpty())
            return;
        cells.resize(col + 1);
    }
    cells[col] = std::move(text);
}

void TStringGrid::clearCells(int row, int fromCol, int toCol)
{
    if (row < 0 || row >= RowCount())
        return;
    auto &cells = m_rows[row];
    fromCol = std::max(fromCol, 0);
    toCol = std::min(toCol, static_cast<int>(cells.size()) - 1);
    for (int c = fromCol; c <= toCol; ++c)
        cells[c] = QString();
}

void TStringGrid::releaseRow(int row)
{
    if (row >= 0 && row < RowCount())
        std::vector<QString>().swap(m_rows[row]);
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
