// Quillmark — a one-sheet workbook built in memory and written as an .xlsx file.
// The model behind the spreadsheet backend: fonts, column widths and cell values set by ranges.
#pragma once

#include "platform/ExcelAutomation.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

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

class XlsxBook {
public:
    XlsxBook();
    ~XlsxBook();
    XlsxBook(const XlsxBook &) = delete;
    XlsxBook &operator=(const XlsxBook &) = delete;

    // Names of 1 to 31 characters.
    void setFontName(const CellRect &rect, std::u16string_view name);
    // Negative widths are refused; widths above the format's 255 are written as 255.
    void setColumnWidth(const CellRect &rect, std::int32_t width);
    // The array must have the rectangle's shape. A text longer than 32767 UTF-16 code units is
    // refused and nothing of that write is kept. A later write replaces the cells of an earlier one.
    void setValue(const CellRect &rect, const TextArray &values);
    void setValue(const CellRect &rect, const Int32Array &values);
    void setValue(const CellRect &rect, const CurrencyArray &values);

    // Writes the workbook to the file (created or truncated) and reads it back; throws FileError
    // (FileOp::Write) naming the file when libxlsxwriter or the disk fails. Does not remove the
    // file on failure.
    void save(const std::filesystem::path &file) const;

private:
    struct Impl;
    class Writer;
    std::unique_ptr<Impl> d;
};

}  // namespace qm::platform
