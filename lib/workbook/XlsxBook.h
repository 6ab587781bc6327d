// Quillmark — a workbook of sheets built in memory and written as an .xlsx file.
// The model behind the spreadsheet backend: fonts, column widths, cell values and row colours set by ranges.
// Its parts: XlsxBook.cpp keeps the cells (XlsxBookModel.h) and saves, XlsxSheetWriter.cpp writes
// them through libxlsxwriter, XlsxWriteAhead.cpp on a thread of its own while rows still come,
// XlsxFileCheck.cpp reads the file back, XlsxWorksheet.cpp is the automation sheet over the book;
// SheetName.h holds the rules for sheet names.
#pragma once

#include "workbook/ExcelAutomation.h"
#include "workbook/SheetName.h"
#include "workbook/XlsxCells.h"
#include "workbook/XlsxLimits.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::platform {

// How a row's cells look beyond their font and number format: colours as 0xRRGGBB.
struct RowStyle {
    std::optional<std::uint32_t> fill;       // a solid background
    std::optional<std::uint32_t> fontColor;  // unset: the font's own colour
    bool bold = false;                       // the font in bold, for a table's header
    bool empty() const { return !fill && !fontColor && !bold; }
    auto operator<=>(const RowStyle &) const = default;
};

// Plain numbers beyond 32 bits (byte counts), for sheets the book's callers fill directly.
using NumberArray = ValueArray<double>;

// The largest colour a RowStyle takes: 8 bits each of red, green and blue.
inline constexpr std::uint32_t kMaxRgb = 0xFFFFFF;

struct XlsxSheetModel;

// One sheet of an XlsxBook: its cells, column widths, fonts and settings. Handed out by the book,
// which it belongs to.
class XlsxSheet {
public:
    explicit XlsxSheet(XlsxSheetModel &model) : m(&model) {}

    // Names of 1 to kMaxFontName characters.
    void setFontName(const CellRect &rect, std::u16string_view name);
    // Negative widths are refused; widths above kMaxColumnWidth are written as kMaxColumnWidth.
    void setColumnWidth(const CellRect &rect, std::int32_t width);
    // The array must have the rectangle's shape. A text longer than kMaxCellText UTF-16 code
    // units is refused and nothing of that write is kept. A later write replaces the cells of an
    // earlier one.
    void setValue(const CellRect &rect, const TextArray &values);
    void setValue(const CellRect &rect, const Int32Array &values);
    void setValue(const CellRect &rect, const CurrencyArray &values);
    // Plain numbers, whole ones exact to 2^53 (byte counts past 32 bits).
    void setValue(const CellRect &rect, const NumberArray &values);

    // Sheet settings beyond the cells, as the format has them.
    // The rows above `row` stay in view while the sheet scrolls.
    void freezeRowsAbove(int row);
    // An autofilter with its buttons on the first row of the rectangle.
    void setAutofilter(const CellRect &rect);
    // The outline level of a row, 0 to kMaxOutlineLevel (the format's deepest); higher levels are
    // refused. The outline's buttons sit on the row above a group (the folder row above its
    // contents).
    void setRowLevel(int row, int level);
    // The cell links to `url` (at most kMaxLinkBytes bytes; "file:///..." or a relative
    // reference); its text stays the cell's value. One link per row, the last set wins; a sheet
    // holds at most kMaxSheetLinks links, and setting more is refused.
    void setLink(int col, int row, std::string url);
    // Rows row0 to row1 take the style in every cell of the sheet's columns, beside their font
    // and number format; the last style set on a row wins, an empty one takes it away. Colours
    // above kMaxRgb are refused.
    void setRowStyle(int row0, int row1, const RowStyle &style);

private:
    XlsxSheetModel *m;
};

// A workbook built in memory: a first sheet, filled through the book's own setters or sheet(0),
// and more added by name; the first may be written ahead while its rows still come.
class XlsxBook {
public:
    XlsxBook();
    ~XlsxBook();
    XlsxBook(const XlsxBook &) = delete;
    XlsxBook &operator=(const XlsxBook &) = delete;

    // The first sheet's setters (see XlsxSheet).
    void setFontName(const CellRect &rect, std::u16string_view name) { sheet(0).setFontName(rect, name); }
    void setColumnWidth(const CellRect &rect, std::int32_t width) { sheet(0).setColumnWidth(rect, width); }
    void setValue(const CellRect &rect, const TextArray &values) { sheet(0).setValue(rect, values); }
    void setValue(const CellRect &rect, const Int32Array &values) { sheet(0).setValue(rect, values); }
    void setValue(const CellRect &rect, const CurrencyArray &values) { sheet(0).setValue(rect, values); }
    void freezeRowsAbove(int row) { sheet(0).freezeRowsAbove(row); }
    void setAutofilter(const CellRect &rect) { sheet(0).setAutofilter(rect); }
    void setRowLevel(int row, int level) { sheet(0).setRowLevel(row, level); }
    void setLink(int col, int row, std::string url) { sheet(0).setLink(col, row, std::move(url)); }
    void setRowStyle(int row0, int row1, const RowStyle &style) { sheet(0).setRowStyle(row0, row1, style); }

    // Sheets, in the order of their tabs; the first is there from the start.
    int sheetCount() const;
    // Throws ExcelError for an index out of range. The reference lasts as long as the book.
    XlsxSheet &sheet(int index);
    // Adds a sheet after the others. Throws ExcelError when the name breaks the format's rules
    // (sheetNameProblem) or clashes with another sheet's (sameSheetName); uniqueSheetName makes
    // one that does neither from sheetNames().
    XlsxSheet &addSheet(std::u16string_view name);
    // Renames the first sheet, with the checks of addSheet; unset, it is "Sheet1".
    void setFirstSheetName(std::u16string_view name);
    // The sheets' names, the first's first.
    std::vector<std::u16string> sheetNames() const;

    // Writes the workbook to the file (created or truncated) and reads it back; throws FileError
    // (FileOp::Write) naming the file when libxlsxwriter or the disk fails. Does not remove the
    // file on failure.
    void save(const std::filesystem::path &file) const;
    // Where libxlsxwriter keeps its temporary files while it writes; unset: the file's folder.
    void setScratchFolder(std::filesystem::path folder);

    // Writing ahead, for a first sheet filled row band by row band (later sheets are written at
    // save): the rows given as done are written for `file` on a thread of their own while later
    // rows are still being added, taking the font set last (and its columns) to reach every row.
    // save() to the same file keeps that work when the finished book shows those rows the same;
    // otherwise (a written row changed, another font or more columns, the first sheet renamed) it
    // writes the file anew. Either way the file is what save() alone writes. A second call starts
    // again from the first row.
    void writeAhead(const std::filesystem::path &file);
    // Rows 0 to `rows` - 1 will not change: writing ahead may take them.
    void rowsDone(int rows);
    // True when writing ahead has started and can no longer be used.
    bool aheadStale() const;
    // The rows written ahead so far, from the first.
    int rowsWrittenAhead() const;

private:
    void checkSheetName(std::u16string_view name, std::size_t index) const;

    struct Impl;
    class Writer;
    class Ahead;
    std::unique_ptr<Impl> d;
};

// libxlsxwriter does not check its writes to its temporary files, so a full disk can leave a
// well-formed zip holding cut-off parts. Throws FileError (FileOp::Write, kIncompleteFile) naming
// the file unless its zip structure is sound and every part reads back whole.
void verifyWorkbookFile(const std::filesystem::path &file);

// A workbook that automation objects write into until it is closed (handed over or saved):
// writes through objects kept after that are refused.
struct XlsxBookState {
    XlsxBook book;
    bool closed = false;

    XlsxBook &open();
};

// A sheet of the workbook (the first unless `sheet` says another) as the automation interface sees
// it. Throws ExcelError for an index out of range.
std::shared_ptr<ExcelWorksheet> xlsxWorksheet(std::shared_ptr<XlsxBookState> state, int sheet = 0);

}  // namespace qm::platform
