// Quillmark — quillmark-export: where the search's rows go as they become whole: a CSV file (or
// standard output) or the workbook.
#pragma once

#include "Options.h"

#include "os/AtomicFile.h"
#include "os/BufferedFile.h"
#include "os/FileError.h"
#include "search/StringGrid.h"
#include "export/Fnc_ExcelCnv.h"
#include "workbook/XlsxBook.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::cli {

// What the search noted of each row, for the options that need it.
struct RowNotes {
    std::vector<std::uint16_t> depth;  // index = grid row: the column of the row's name
    std::vector<std::string> path;     // index = grid row: the entry's path (links only)

    // Notes row `row`, whose name stands in column `col`; its path too `withPath`.
    void note(int row, int col, const std::string &folder, std::string_view name, bool withPath);
};

// The rows of a run leave the grid as soon as they are whole, so that memory stays flat however
// many rows the search lists. A failure while the search runs is held and told after it.
class RowSink {
public:
    virtual ~RowSink() = default;

    // The data rows up to `last` are whole. Holds a failure to write them; takes no more after it.
    virtual void rowsWhole(TStringGrid &grid, int last) = 0;
    // After the search: throws the failure held, then takes what rows are left, where the sink
    // takes them before the file is written.
    virtual void finishRows(TStringGrid &grid) = 0;
    // Writes the report into `file` (the unplaced file; empty for a stream). FileError names the
    // file; the caller names the target instead.
    virtual void write(TStringGrid &grid, const std::filesystem::path &file) = 0;
};

// CSV rows each go to an unnamed spool file beside the target as a record. The file is written
// from the spool at the end, every record padded to the last column count, which only the end of
// the search knows. To standard output the rows stream instead, each as far as its own columns go.
class CsvRows : public RowSink {
public:
    // Spools beside the target.
    CsvRows(const platform::AtomicFile &file, std::filesystem::path target);
    // Streams to `out`.
    CsvRows(platform::BufferedFile &out, std::filesystem::path shownAs);

    void rowsWhole(TStringGrid &grid, int last) override;
    void finishRows(TStringGrid &grid) override;
    // Writes the header row and every record to the file (streamed: what is left). Failures name
    // the file or the spool.
    void write(TStringGrid &grid, const std::filesystem::path &file) override;

private:
    // Moves the data rows up to `last` out of the grid.
    void take(TStringGrid &grid, int last);
    // The header once, then each whole row as it is.
    void stream(TStringGrid &grid, int last);
    // Runs `step`; a failure names the target, not the spool.
    template <class Step>
    auto onTarget(Step step) -> decltype(step());

    std::filesystem::path m_target;
    std::optional<platform::BufferedFile> m_spool;
    platform::BufferedFile *m_stream = nullptr;  // rows go straight out
    bool m_headerDone = false;
    int m_next = 1;  // the first data row not yet taken
    std::string m_record;
    std::vector<std::uint32_t> m_lengths;  // per record
    std::vector<std::uint16_t> m_fields;   // per record: fields written, before padding
    std::optional<platform::FileError> m_failed;
};

// The workbook's rows leave the grid in bands once they are whole, so that only the workbook's
// compact copy of them stays; row 1 stays too, as the column widths are taken from it. Given a
// file, the workbook writes the bands into it ahead, on a thread of its own, while the search
// goes on; a band that adds a column starts that again, a few times at most.
class WorkbookRows : public RowSink {
public:
    // `o` and `notes` are read at write(); links are made from the folder of `linksFrom` (the
    // workbook's name as the user sees it). Without `ahead`, nothing is written before write().
    WorkbookRows(const Options &o, const RowNotes &notes, std::filesystem::path linksFrom,
                 std::optional<std::filesystem::path> ahead, const std::filesystem::path &scratchFolder);

    void rowsWhole(TStringGrid &grid, int last) override;
    void finishRows(TStringGrid &grid) override;
    // Takes every row left, gives the sheet its frame, the frozen header, the filter, the outline
    // and the links asked for, and saves the workbook.
    void write(TStringGrid &grid, const std::filesystem::path &file) override;

private:
    // Moves the data rows up to `last` into the workbook when a band is full (or `all`).
    void take(TStringGrid &grid, int last, bool all = false);
    // Gives the names their links, telling those that could not have one.
    void setLinks(int cols);

    const Options &m_o;
    const RowNotes &m_notes;
    std::filesystem::path m_linksFrom;
    const TColTypes m_types = searchColumnTypes();
    std::shared_ptr<platform::XlsxBookState> m_state;
    std::shared_ptr<platform::ExcelWorksheet> m_sheet;
    std::optional<std::filesystem::path> m_ahead;
    int m_aheadStarts = 0;
    int m_next = 1;  // the first data row not yet taken
    std::exception_ptr m_failed;
};

}  // namespace qm::cli
