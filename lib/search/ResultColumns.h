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

// The columns a search starts with: the number column and two tree columns, and with time stamps
// two more for a top-level file's stamp and size.
inline int startColumnCount(bool timeStamps)
{
    return timeStamps ? 5 : 3;
}

// The heading of tree column `col` (>= 1): "Tree <col>".
QString columnHeading(int col);

// Gives column `col` its heading and width: " No." and 4 characters (+ 4 pixels) for column 0,
// "Tree <col>" and 16 characters (+ 4 pixels) for the others. `charWidth` is pixels per character.
void setColumnHeading(TStringGrid &grid, int col, std::int32_t charWidth);

}  // namespace qm
