// Quillmark — the result grid's columns: how many a search starts with, their headings and widths.
#pragma once

#include "search/StringGrid.h"

#include <cstdint>

namespace qm {

// The columns a search starts with: the number column and two tree columns, and with time stamps
// two more for a top-level file's stamp and size.
inline int startColumnCount(bool timeStamps)
{
    return timeStamps ? 5 : 3;
}

// Gives column `col` its heading and width: " No." and 4 characters (+ 4 pixels) for column 0,
// "Tree <col>" and 16 characters (+ 4 pixels) for the others. `charWidth` is pixels per character.
void setColumnHeading(TStringGrid &grid, int col, std::int32_t charWidth);

}  // namespace qm
