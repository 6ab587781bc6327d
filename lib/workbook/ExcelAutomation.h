// Quillmark — the spreadsheet automation interface: the part of Excel's object model the export uses.
// Plain C++ so that each backend (an .xlsx writer here, COM on Windows) builds and is tested alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qm::platform {

// The widest column Excel takes, in characters of the standard font; the .xlsx format's limit too.
inline constexpr std::int32_t kMaxColumnWidth = 255;

// Any refusal of the spreadsheet program (a bad range, width or value, no program at all).
class ExcelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A currency value: the amount times 10 000, as Excel's Currency type holds it.
struct Currency {
    std::int64_t scaled = 0;
    bool operator==(const Currency &) const = default;
};

// A two-dimensional transfer array, [row][column] counted from 0, stored row by row.
template <typename T>
struct ValueArray {
    int rows = 0;
    int cols = 0;
    std::vector<T> items;

    void resize(int rowCount, int colCount)
    {
        rows = rowCount;
        cols = colCount;
        items.resize(static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(colCount));
    }
    T &at(int row, int col) { return items[static_cast<std::size_t>(row) * cols + col]; }
    const T &at(int row, int col) const { return items[static_cast<std::size_t>(row) * cols + col]; }
};

// Texts are views: they must stay valid only for the duration of the Value call that takes them.
using TextArray = ValueArray<std::u16string_view>;
using Int32Array = ValueArray<std::int32_t>;
using CurrencyArray = ValueArray<Currency>;

class ExcelFont {
public:
    virtual ~ExcelFont() = default;
    virtual void setName(std::u16string_view name) = 0;
};

// A rectangular block of cells. Value writes need an array of exactly the range's shape.
class ExcelRange {
public:
    virtual ~ExcelRange() = default;
    virtual std::shared_ptr<ExcelFont> Font() = 0;
    // In characters of the standard font, as Excel's ColumnWidth; applies to every column of the
    // range. A width above kMaxColumnWidth is set as kMaxColumnWidth, which Excel would refuse.
    virtual void setColumnWidth(std::int32_t width) = 0;
    // Excel's NumberFormat code for every cell of the range. "@" (text), set before a Value write,
    // keeps texts as they are: otherwise Excel reads them as if typed, "0012" as a number, "1-3"
    // as a date, "TRUE" as a boolean and "=..." (or "+", "-", "@" first) as a formula.
    virtual void setNumberFormat(std::u16string_view format) = 0;
    virtual void setValue(const TextArray &values) = 0;
    virtual void setValue(const Int32Array &values) = 0;
    virtual void setValue(const CurrencyArray &values) = 0;
};

class ExcelWorksheet {
public:
    virtual ~ExcelWorksheet() = default;
    // The rectangle between two A1-style cell names, e.g. Range(u"A1", u"C10").
    virtual std::shared_ptr<ExcelRange> Range(std::u16string_view first, std::u16string_view last) = 0;
};

class ExcelWorkbook {
public:
    virtual ~ExcelWorkbook() = default;
    // Throws ExcelError when the active sheet is not a worksheet (a chart sheet, say).
    virtual std::shared_ptr<ExcelWorksheet> ActiveSheet() = 0;
};

class ExcelWorkbooks {
public:
    virtual ~ExcelWorkbooks() = default;
    // Adds a new workbook and returns it. It becomes the active one, but only until the user
    // switches windows: what is meant for it goes through the object returned here.
    virtual std::shared_ptr<ExcelWorkbook> Add() = 0;
};

class ExcelApplication {
public:
    virtual ~ExcelApplication() = default;
    virtual void setVisible(bool visible) = 0;
    virtual std::shared_ptr<ExcelWorkbooks> Workbooks() = 0;
    // Brings the program's window in front of the others once the grid is in the workbook: a new
    // workbook can open behind the window that asked for it. Never throws (the grid is in
    // already); a program whose window comes up on its own (one started for a file) does nothing.
    virtual void bringToFront() {}
    // Gives up the application without quitting it; what was built so far stays with the program.
    // A backend that hands workbooks to another program does so here and throws when that fails.
    // Called once; destroying the object without it hands nothing over.
    virtual void Disconnect() = 0;
};

// Obtains the running spreadsheet application, or starts one ("running or new"). Throws on failure.
using ExcelApplicationFactory = std::function<std::shared_ptr<ExcelApplication>()>;

}  // namespace qm::platform
