// Quillmark — quillmark-export --totals and --summary: the bytes and files below each folder row,
// counted as the search writes its rows and kept by grid row for the sinks, which add them when
// they write the report at the end.
#pragma once

#include "Options.h"
#include "Output.h"

#include "os/BufferedFile.h"
#include "os/DirWalker.h"
#include "report/TreeTotals.h"
#include "workbook/XlsxBook.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::cli {

// The columns the totals take after the tree's: the bytes, then the files.
inline constexpr int kTotalsColumns = 2;

class RunTotals {
public:
    RunTotals();
    // The counting calls back into this object.
    RunTotals(const RunTotals &) = delete;
    RunTotals &operator=(const RunTotals &) = delete;

    // A searched folder begins and ends (its label goes before its paths in the summary); the
    // folders are counted from 0 in the order they begin.
    void beginRoot(std::string label = {});
    void endRoot() { m_tree.endRoot(); }
    // The search wrote grid row `row`, the name in column `col`.
    void row(int row, int col, std::string_view name, const platform::DirEntry &entry);

    // The totals of folder row `row` of searched folder `root`, known once its folder is done;
    // nullptr for other rows.
    const FolderTotals *of(int root, int row) const;
    const TreeSummary &summary() const { return m_tree.summary(); }

    // ",bytes,files" for a folder row, ",," for any other.
    void appendCsvFields(std::string &record, int root, int row) const;
    // ',"total_size":N,"total_files":M' for a folder row, nothing for any other.
    void appendJsonFields(std::string &line, int root, int row) const;
    // The headings and the figures of each folder row of the folder searched last into the
    // sheet's columns `col` and the next, as numbers; rows are grid rows (row 0 the header).
    void writeColumns(platform::XlsxSheet &sheet, int col, int rows) const;

private:
    struct Row {
        int root = 0;
        int row = 0;
        FolderTotals totals;
    };
    static constexpr std::size_t kNoRow = std::size_t(-1);
    // The index of the folder row in m_rows, or kNoRow.
    std::size_t indexOf(int root, int row) const;
    std::vector<Row> m_rows;  // every folder row, by searched folder and row
    int m_root = -1;          // the searched folder begun last
    TreeTotals m_tree;
};

// A usage fault of --totals or --summary that only the output's format shows.
std::optional<QString> totalsRefusal(const Options &o, const Output &out);

// The summary sheet 「集計」 added to `book`: per extension the files and bytes, per top-level
// folder the folders, files, bytes and newest time stamp, and the largest folders.
void addSummarySheet(platform::XlsxBook &book, const TreeSummary &summary);

// The searched folder and grid row of each record of a spool in turn, one record a grid row from
// row 1, each folder's first record at its index in `folderStarts` (empty: one folder).
class ReportRows {
public:
    explicit ReportRows(const std::vector<std::int64_t> &folderStarts) : m_starts(folderStarts) {}
    // The next record's folder and row.
    std::pair<int, int> next();

private:
    const std::vector<std::int64_t> &m_starts;
    std::int64_t m_index = 0;
    int m_folder = 0;
};

// Copies the lines held in `spool` (each `lengths[i]` bytes, ending "}\n"; their rows as
// ReportRows counts them) to `out`, each folder line with its totals before its closing brace.
void copyLinesWithTotals(platform::BufferedFile &spool, const std::vector<std::uint32_t> &lengths,
                         const std::vector<std::int64_t> &folderStarts, platform::BufferedFile &out,
                         const RunTotals &totals);

}  // namespace qm::cli
