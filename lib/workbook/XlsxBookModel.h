// Quillmark — the book's sheets in memory, as the setters of XlsxSheet leave them and the writers read them.
// Internal to lib/workbook/: included by its own .cpp files only.
#pragma once

#include "workbook/XlsxBook.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {

// One sheet's cells and settings. The first sheet may be written ahead; the fields for that are
// unused in the others.
struct XlsxSheetModel {
    enum class Kind { Text, Number, Currency };
    // One Value write; the cells it still owns are listed in the column runs.
    struct Block {
        CellRect rect;
        Kind kind = Kind::Text;
        std::string chars;                // texts, each ended by a NUL
        std::vector<std::size_t> starts;  // where each text begins in chars
        std::vector<double> numbers;
    };
    // Rows row0..row1 of one column take their values from one block.
    struct Run {
        int row0, row1;
        std::size_t block;
    };

    std::deque<Block> blocks;  // never moved once added: writing ahead points into them
    std::vector<std::vector<Run>> columns;
    std::vector<std::pair<CellRect, std::string>> fonts;  // later entries win
    std::map<int, int> widths;
    int frozenRows = 0;
    std::optional<CellRect> autofilter;
    std::vector<std::uint8_t> rowLevels;  // index = row; rows beyond are level 0
    std::map<int, std::pair<int, std::string>> links;  // row -> column and URL
    std::u16string name;  // empty for the first sheet: libxlsxwriter's own name, as before
    // Rows row0..row1 take the style styles[index]; the stretches do not overlap.
    std::vector<RowStyle> styles;
    std::map<int, std::pair<int, std::size_t>> rowStyles;  // row0 -> row1 and style index

    // Writing ahead: the rows below aheadWritten are in its file, with the font aheadFont over
    // the columns aheadCols; a change to what they show makes that file stale. The lock guards
    // the book while the thread runs; generation counts changes to the runs.
    std::mutex lock;
    std::uint64_t generation = 0;
    int aheadWritten = 0;
    bool aheadStale = false;
    std::pair<int, int> aheadCols{0, -1};
    std::string aheadFont;
    bool aheadOn = false;  // the book is writing this sheet ahead

    bool writingAhead() const { return aheadOn && !aheadStale; }
    // The style of the row's cells: an index into styles, or -1 for none.
    int styleAt(int row) const;

    // The cell's value in the book: its block and index, or nullptr.
    const Block *cellAt(int row, int col, std::size_t &index) const;
    // Whether the new block changes a cell already written ahead.
    bool changesWritten(const Block &block) const;
    // Throws ExcelError unless the array has the rectangle's shape.
    void checkShape(const CellRect &rect, int rows, int cols) const;
    // The block takes its cells from the blocks before it; takes the lock.
    void add(Block &&block);
    template <typename T, typename Convert>
    void addNumbers(const CellRect &rect, const ValueArray<T> &values, Kind kind, Convert convert)
    {
        checkShape(rect, values.rows, values.cols);
        Block block{rect, kind, {}, {}, {}};
        block.numbers.reserve(values.items.size());
        for (const T &value : values.items)
            block.numbers.push_back(convert(value));
        add(std::move(block));
    }
};

struct XlsxBook::Impl : XlsxSheetModel {
    std::filesystem::path scratchFolder;  // libxlsxwriter's temporary files; empty: beside the file
    std::deque<std::unique_ptr<XlsxSheetModel>> later;  // the sheets after the first
    std::deque<XlsxSheet> handles;                      // one per sheet, the first's first
    std::unique_ptr<Ahead> ahead;  // last, so that its thread ends before the book goes
};

}  // namespace qm::platform
