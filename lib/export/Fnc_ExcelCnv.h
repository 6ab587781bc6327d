// Quillmark — the spreadsheet export: the result grid into a new workbook of the spreadsheet program.
// Written against the automation interface; the program's own backend is the default.
#pragma once

#include "search/StringGrid.h"
#include "text/BlankText.h"
#include "workbook/ExcelAutomation.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace qm {

// The column-type table: entry c is the kind of grid column c ('F' decimal, 'I' integer, 'L' text,
// anything else a column of "????"). Index 0 to 256.
using TColTypes = std::array<char16_t, 257>;

// What the window shows when ExportGridToExcel returns false.
inline constexpr char16_t kExportFailedMessage[] = u"Ｅｘｃｅｌ変換処理に失敗しました！！";

// Sheet columns A to IV at most; grid columns beyond are not exported.
inline constexpr int kMaxExportColumns = 256;

// The one font of the exported grid, and of the sheets that go with it.
inline constexpr char16_t kSheetFontName[] = u"ＭＳ ゴシック";

// The A1-style name of a sheet cell, column and row counted from 1 (columns 1 to 702).
QString CellName(int col, int row);

// The column types of a search's grid: text in columns 1 to 255.
TColTypes searchColumnTypes();

// Writes the grid into the sheet as the export does: the font over the block, the column widths
// (each from its first data row, else its header), the header row and the cells of each exported
// column by its type, from cell A1; text and "????" columns are formatted as text ("@") first.
// Throws what the sheet throws, or std::runtime_error when a cell cannot be converted to its
// column's kind.
void WriteGridToSheet(const TStringGrid &grid, const TColTypes &colTypes, platform::ExcelWorksheet &sheet);
// The same in parts, for a caller that frees rows once they are written: the font over the block
// of `rowCount` grid rows, the widths (grid row 1 must still hold its cells) and the header row...
void WriteSheetFrame(const TStringGrid &grid, platform::ExcelWorksheet &sheet, int rowCount);
// ...and the cells of grid rows firstRow..lastRow (>= 1), each exported column in one write, a
// text or "????" column's range formatted as text just before it.
void WriteSheetRows(const TStringGrid &grid, const TColTypes &colTypes, platform::ExcelWorksheet &sheet,
                    int firstRow, int lastRow);

// Exports the grid to a new workbook of the application that obtain() gives, and brings the
// application's window to the front once the grid is in. Never throws.
// Returns false when anything failed, the hand-over of what was written included; whatever was
// written before a failure is still handed over. On failure `reason` (when given) gets the first
// error in the words of japaneseErrorText.
bool ExportGridToExcel(const TStringGrid &grid, const TColTypes &colTypes,
                       const platform::ExcelApplicationFactory &obtain, QString *reason = nullptr);
// The same with this system's spreadsheet program.
bool ExportGridToExcel(const TStringGrid &grid, const TColTypes &colTypes, QString *reason = nullptr);

// A decimal text as a currency value (times 10 000, halves rounded to even): spaces around, an
// optional sign, digits with at most one decimalPoint (at least one digit), an optional exponent
// "e"/"E" with optional sign. No group separators. nullopt when malformed or out of the 64-bit range.
std::optional<std::int64_t> parseCurrency(QStringView text, QStringView decimalPoint);

}  // namespace qm
