// Quillmark — the book's sheets streamed into libxlsxwriter, row by row, and the file closed.
// Internal to lib/workbook/: included by its own .cpp files only.
#pragma once

#include "workbook/XlsxBookModel.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qm::platform {

// Each row is first collected from the book, then written: writing ahead collects under the
// book's lock and writes without it.
class XlsxBook::Writer {
public:
    // Takes the first sheet's name as the book has it now.
    Writer(const Impl &book, std::filesystem::path file)
        : m_book(book), d(&book), m_file(std::move(file)), m_firstName(xlsxText(book.name))
    {}

    const std::filesystem::path &file() const { return m_file; }
    const std::string &firstName() const { return m_firstName; }
    int rowEnd() const { return m_rowEnd; }
    std::pair<int, int> columns() const { return {m_colBegin, m_colEnd}; }

    // Rows go out in order, so libxlsxwriter can stream them and keep memory flat for big sheets.
    void open();
    // The cells' extent and fonts, from the book as it is. `growing`: rows are still being added,
    // and the font set last is taken to reach every row.
    void takeFrame(bool growing);
    // True when the finished book, framed in `done`, gives every cell this writer wrote or will
    // write the font it gives them, over the same columns.
    bool framesAlike(const Writer &done) const;
    // Rows of the finished book beyond what was written ahead.
    void extendTo(int rowEnd) { m_rowEnd = rowEnd; }
    // The book's runs have changed: lookups start again from each column's first run.
    void restart() { m_cursor.assign(std::size_t(std::max(m_colEnd + 1, 0)), 0); }

    // Settings that libxlsxwriter keeps apart from the rows, so they may come first.
    void writeSheetSettings();
    void writeColumnWidths();

    // One row's cells as the book has them; texts point into the book's blocks, which never move.
    struct Row {
        int row = 0;
        std::uint8_t level = 0;
        int linkCol = -1;
        int style = -1;  // index into the sheet's styles
        std::string url;
        struct Cell {
            int col;
            int font;
            XlsxSheetModel::Kind kind;
            const char *text;
            double number;
        };
        std::vector<Cell> cells;
    };

    void collect(int row, Row &out);
    void write(const Row &row);
    // Rows `from` to the end of the frame, collected and written one by one.
    void writeRows(int from);
    // The sheets after the first, each written whole after the first is done.
    void writeLaterSheets();
    void close();

private:
    // Frees a workbook that was not closed, so that failing writes leak nothing.
    struct WorkbookOwner {
        lxw_workbook *book;
        ~WorkbookOwner()
        {
            if (book)
                lxw_workbook_free(book);
        }
    };

    // The run holding the cell, walking each column's runs once from top to bottom.
    const XlsxSheetModel::Run *runAt(int row, int col);
    // The last font set on the cell; -1 for none.
    int fontAt(int row, int col) const;
    // One format per font name, number kind and row style, shared by the sheets.
    lxw_format *formatFor(int font, bool currency, int style);

    const Impl &m_book;
    const XlsxSheetModel *d;  // the sheet being written
    std::filesystem::path m_file;
    std::string m_firstName;
    std::optional<std::string> m_tmpdir;
    WorkbookOwner m_owner{nullptr};
    lxw_worksheet *m_sheet = nullptr;
    std::vector<std::pair<CellRect, std::string>> m_fonts;
    int m_colBegin = 0, m_colEnd = -1, m_rowEnd = -1;
    std::vector<std::size_t> m_cursor;
    // By the sheet's font and style indices, then by what they hold across sheets.
    std::map<std::tuple<int, bool, int>, lxw_format *> m_formats;
    std::map<std::tuple<std::string, bool, RowStyle>, lxw_format *> m_bookFormats;
};

}  // namespace qm::platform
