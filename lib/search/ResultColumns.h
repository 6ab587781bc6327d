// Quillmark — the result grid's columns: its starting shape, how many a search starts with, their
// headings and widths.
#pragma once

#include "search/StringGrid.h"

#include <cstdint>

namespace qm {

// The result grid as the main window lays it out before any search: four columns, the header
// row and one blank row, 128 pixels a column until the columns get their headings.
inline constexpr int kStartGridColumns = 4;
inline constexpr int kStartGridRows = 2;
inline constexpr int kStartColumnWidth = 128;

inline TStringGrid newResultGrid()
{
    return TStringGrid(kStartGridColumns, kStartGridRows, kStartColumnWidth);
}

// The cells after a row's name in column `nameCol`, with time stamps: the stamp in the next
// column and, for a file, the size in the one after.
constexpr int stampColumn(int nameCol)
{
    return nameCol + 1;
}
constexpr int sizeColumn(int nameCol)
{
    return nameCol + 2;
}

// The columns a grid needs for rows whose name stands in column `nameCol`: up to the name, and
// with time stamps up to the size after it.
constexpr int columnCountFor(int nameCol, bool timeStamps)
{
    return (timeStamps ? sizeColumn(nameCol) : nameCol) + 1;
}

// The columns a search starts with: the number column and two tree columns, and with time stamps
// the stamp and size after the second (5, else 3).
constexpr int startColumnCount(bool timeStamps)
{
    return columnCountFor(2, timeStamps);
}

// The heading of tree column `col` (>= 1): "Tree <col>".
QString columnHeading(int col);

// Gives column `col` its heading and width: " No." and 4 characters (+ 4 pixels) for column 0,
// "Tree <col>" and 16 characters (+ 4 pixels) for the others. `charWidth` is pixels per character.
void setColumnHeading(TStringGrid &grid, int col, std::int32_t charWidth);

}  // namespace qm
