// Quillmark — the cells of a sheet: rectangles named A1-style, and the text a cell can hold.
// Plain rules of the .xlsx format, apart from the book that keeps the cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::platform {

// Cells from (col0, row0) to (col1, row1), counted from 0, both corners included.
struct CellRect {
    int col0 = 0, row0 = 0, col1 = 0, row1 = 0;
    int cols() const { return col1 - col0 + 1; }
    int rows() const { return row1 - row0 + 1; }
    bool contains(int col, int row) const { return col >= col0 && col <= col1 && row >= row0 && row <= row1; }
    bool operator==(const CellRect &) const = default;
};

// The rectangle between two A1-style names ("$" markers and lower case accepted), corners in any
// order. Throws ExcelError for a malformed name or one outside the sheet.
CellRect rangeBetween(std::u16string_view first, std::u16string_view last);

// UTF-16 to UTF-8 that an .xlsx cell can hold: lone surrogates, U+FFFE and U+FFFF become U+FFFD;
// control characters other than tab and line feed are written as "_xHHHH_", and a text that
// already looks like such an escape gets its "_" escaped, so every text reads back as it was.
std::string xlsxText(std::u16string_view text);
// The same, appended to `out`; returns the code points appended.
std::size_t appendXlsxText(std::string &out, std::u16string_view text);

}  // namespace qm::platform
