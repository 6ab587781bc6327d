// Quillmark — the book's cells in memory, as the setters of XlsxBook leave them and the writers read them.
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

struct XlsxBook::Impl {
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
    std::filesystem::path scratchFolder;  // libxlsxwriter's temporary files; empty: beside the file
    std::vector<std::uint8_t> rowLevels;  // index = row; rows beyond are level 0
    std::map<int, std::pair<int, std::string>> links;  // row -> column and URL

    // Writing ahead: the rows below aheadWritten are in its file, with the font aheadFont over
    // the columns aheadCols; a change to what they show makes that file stale. The lock guards
    // the book while the thread runs; generation counts changes to the runs.
    std::mutex lock;
    std::uint64_t generation = 0;
    int aheadWritten = 0;
    bool aheadStale = false;
    std::pair<int, int> aheadCols{0, -1};
    std::string aheadFont;
    std::unique_ptr<Ahead> ahead;  // last, so that its thread ends before the book goes

    bool writingAhead() const { return ahead && !aheadStale; }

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

}  // namespace qm::platform
