// Quillmark — quillmark-export: where the search's rows go as they become whole: a CSV file (or
// standard output), JSON Lines (likewise) or the workbook.
#pragma once

#include "CompareRows.h"
#include "Options.h"
#include "RunTotals.h"
#include "ReportFolders.h"

#include "os/AtomicFile.h"
#include "os/BufferedFile.h"
#include "os/DirWalker.h"
#include "os/FileError.h"
#include "search/StringGrid.h"
#include "settings/IniFlData.h"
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

class CompareBookRows;

// What the search noted of each row, for the options that need it.
struct RowNotes {
    std::vector<std::uint16_t> depth;  // index = grid row: the column of the row's name
    std::vector<std::string> path;     // index = grid row: the entry's path (links only)

    // Notes row `row`, whose name stands in column `col`; its path too `withPath`.
    void note(int row, int col, const std::string &folder, std::string_view name, bool withPath);
};

// Runs `step`; a FileError it throws names `target` instead (the user's name for the file).
template <class Step>
auto namingTarget(const std::filesystem::path &target, Step step) -> decltype(step())
{
    try {
        return step();
    } catch (const platform::FileError &e) {
        throw platform::FileError(platform::FileOp::Write, target, e.cause());
    }
}

// The rows of a run leave the grid as soon as they are whole, so that memory stays flat however
// many rows the search lists. A failure while the search runs is held and told after it.
// Runs `step` unless a failure is held already; a FileError it throws is held instead, to be told
// after the search. True when it ran through.
template <class Step>
bool holdingFailure(std::optional<platform::FileError> &failed, Step step)
{
    if (failed)
        return false;
    try {
        step();
        return true;
    } catch (const platform::FileError &e) {
        failed = e;
        return false;
    }
}

class RowSink {
public:
    virtual ~RowSink() = default;

    // Row `row` was written from `entry`, named `name` in folder `folder` (path bytes), its name
    // in column `col`; the row is not whole yet. Sinks that read the grid alone ignore it.
    virtual void rowWritten(int /*row*/, int /*col*/, const std::string & /*folder*/, std::string_view /*name*/,
                            const platform::DirEntry & /*entry*/)
    {
    }
    // Folder `folder`, entered after its row was written, could not be read through (`cause`:
    // SearchHooks::folderIncomplete).
    virtual void folderIncomplete(const std::string & /*folder*/, int /*cause*/) {}
    // --compare: each row gets its state, OLD's rows come back in their places (laid out as
    // `settings` lays out the rows), and --changes-only leaves rows out. Before the search.
    virtual void compareWith(CompareRows & /*rows*/, const TIniFlData & /*settings*/) {}
    // --totals, --summary: what `totals` counts goes into the report when it is written (the
    // workbook reads the options for which); rows held till then are spooled beside `file` when
    // given, else in the temporary folder. Before the search.
    virtual void addTotals(const RunTotals & /*totals*/, const platform::AtomicFile * /*file*/) {}
    // Several folders: `folder` is searched next, into a grid of its own. Before each folder's
    // search, and only when there are several.
    virtual void beginFolder(const ReportFolder & /*folder*/) {}
    // Several folders: the search of the folder begun last is over and another follows, so the
    // rows left in `grid` are whole. Holds a failure as rowsWhole does.
    virtual void endFolder(TStringGrid &grid) { rowsWhole(grid, grid.RowCount() - 1); }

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

    // The state is the first column, 「状態」: 追加, 削除, 変更, or empty for a row unchanged.
    void compareWith(CompareRows &rows, const TIniFlData &settings) override;
    // The totals are the last two columns; streamed, the rows are spooled and go out at the end.
    void addTotals(const RunTotals &totals, const platform::AtomicFile *file) override;
    // Several folders: the first column, 「フォルダー」, names the folder searched.
    void beginFolder(const ReportFolder &folder) override;
    void endFolder(TStringGrid &grid) override;
    void rowWritten(int row, int col, const std::string &folder, std::string_view name,
                    const platform::DirEntry &entry) override;
    void rowsWhole(TStringGrid &grid, int last) override;
    void finishRows(TStringGrid &grid) override;
    // Writes the header row and every record to the file (streamed: what is left). Failures name
    // the file or the spool.
    void write(TStringGrid &grid, const std::filesystem::path &file) override;

private:
    // Moves the data rows up to `last` out of the grid; streamed, the header first.
    void take(TStringGrid &grid, int last);
    std::string header(const TStringGrid &grid) const;
    // One record (without its line end), `fields` long, into the spool or the stream; with
    // --compare through the row filter.
    void put(std::string &record, int fields, int depth, bool folder, RowState state);
    void putRecord(const std::string &record, int fields);
    void putRemoved(const ReportEntry &old);
    std::filesystem::path m_target;
    CompareRows *m_compare = nullptr;
    const TIniFlData *m_settings = nullptr;
    struct {
        int row = -1;  // the grid row the state is of
        int depth = 0;
        bool folder = false;
        RowState state = RowState::Unchanged;
    } m_written;
    const RunTotals *m_totals = nullptr;
    int m_widest = 0;  // the most fields of OLD's rows put back, or of the folders' before the last
    std::optional<std::string> m_folder;  // several folders: the field naming this one, with its comma
    std::optional<platform::BufferedFile> m_spool;
    platform::BufferedFile *m_stream = nullptr;  // rows go straight out
    bool m_headerDone = false;
    int m_next = 1;  // the first data row not yet taken
    std::string m_record;
    // Ahead of each record in the spool: its bytes (4) and the fields written, before padding (2).
    static constexpr std::size_t kSpoolHead = 6;
    std::int64_t m_spooled = 0;  // records in the spool
    std::vector<std::int64_t> m_folderStarts;  // several folders: the index of each one's first record
    std::optional<platform::FileError> m_failed;
};

// JSON Lines: a line for each row, made from the facts the search hands over with it (the grid's
// texts are not read, its rows only released). A line goes out once its row is whole, a folder's
// after the reading of the folder, whose failure it carries: into the held file, which is put in
// place at the end, or straight to standard output.
class JsonlRows : public RowSink {
public:
    // Paths in the lines are below `root` (path bytes, as the search was given it). Times and
    // sizes are written when `times`.
    JsonlRows(const platform::AtomicFile &file, std::filesystem::path target, std::string root, bool times);
    JsonlRows(platform::BufferedFile &out, std::filesystem::path shownAs, std::string root, bool times);

    void rowWritten(int row, int col, const std::string &folder, std::string_view name,
                    const platform::DirEntry &entry) override;
    void folderIncomplete(const std::string &folder, int cause) override;
    // Each line gets "state"; a changed one OLD's "old_size" and "old_time" too, and so does a
    // removed one, OLD's line put back.
    void compareWith(CompareRows &rows, const TIniFlData &settings) override;
    // Folder lines get "total_size" and "total_files": the lines are spooled and copied out at
    // the end with them.
    void addTotals(const RunTotals &totals, const platform::AtomicFile *file) override;
    // Several folders: each line begins with "root", the folder searched (with "root_bytes" as
    // "path" has "path_bytes"), and "path" is below it.
    void beginFolder(const ReportFolder &folder) override;
    void rowsWhole(TStringGrid &grid, int last) override;
    void finishRows(TStringGrid &grid) override;
    // Writes the line left and closes the file (or the stream).
    void write(TStringGrid &grid, const std::filesystem::path &file) override;

private:
    // Writes the line of the row written last, if it is at most `last`, and releases the grid's
    // rows up to `last`.
    void take(TStringGrid &grid, int last);
    void endLine();
    void putLine();
    void putRemoved(const ReportEntry &old);

    std::filesystem::path m_target;
    std::string m_root;
    CompareRows *m_compare = nullptr;
    RowState m_state = RowState::Unchanged;
    const ReportEntry *m_old = nullptr;
    int m_lineDepth = 0;
    bool m_lineFolder = false;
    bool m_times;
    bool m_rootField = false;
    std::optional<platform::BufferedFile> m_file;
    platform::BufferedFile *m_out = nullptr;  // m_file's, or standard output, or the spool
    const RunTotals *m_totals = nullptr;
    std::optional<platform::BufferedFile> m_spool;
    platform::BufferedFile *m_spooledTo = nullptr;  // where the spool goes at the end
    std::vector<std::uint32_t> m_lengths;          // per line in the spool
    std::vector<std::int64_t> m_folderStarts;      // several folders: the index of each one's first line
    int m_lineRow = -1;                      // the row whose line is being made; -1 none
    std::string m_line;                      // without its closing brace
    std::string m_path;                      // the row's path, for the folder's failure
    std::string m_relative;
    int m_next = 1;                          // the first grid row not yet released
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

    ~WorkbookRows() override;

    // --compare: the sheet's rows are CompareBookRows', and a second sheet, 「比較」, sums up.
    void compareWith(CompareRows &rows, const TIniFlData &settings) override;
    void rowWritten(int row, int col, const std::string &folder, std::string_view name,
                    const platform::DirEntry &entry) override;

    // --totals: two last columns; --summary: the sheet 「集計」.
    void addTotals(const RunTotals &totals, const platform::AtomicFile *) override { m_totals = &totals; }
    // Several folders: a sheet each, named as `folder` says; the first sheet alone is written
    // ahead.
    void beginFolder(const ReportFolder &folder) override;
    void endFolder(TStringGrid &grid) override;
    void rowsWhole(TStringGrid &grid, int last) override;
    void finishRows(TStringGrid &grid) override;
    // Finishes the last sheet and saves the workbook.
    void write(TStringGrid &grid, const std::filesystem::path &file) override;

private:
    // Takes every row left, gives the sheet its frame, the frozen header, the filter, the outline
    // and the links asked for.
    void finishSheet(TStringGrid &grid);
    // The notes by sheet row: the search's, or with --compare those of the sheet's own rows.
    const RowNotes &notes() const;
    // Runs `step`, holding what it throws for finishRows.
    template <class Step>
    void holding(Step step);
    // Moves the data rows up to `last` into the workbook when a band is full (or `all`).
    void take(TStringGrid &grid, int last, bool all = false);
    // Gives the names their links, telling those that could not have one.
    void setLinks(int cols);

    const Options &m_o;
    const RowNotes &m_notes;
    std::filesystem::path m_linksFrom;
    const TColTypes m_types = searchColumnTypes();
    const RunTotals *m_totals = nullptr;
    std::shared_ptr<platform::XlsxBookState> m_state;
    std::shared_ptr<platform::ExcelWorksheet> m_sheet;
    int m_sheetIndex = 0;  // the sheet being filled
    int m_folders = 0;     // the folders begun
    std::optional<std::filesystem::path> m_ahead;
    int m_aheadStarts = 0;
    int m_next = 1;  // the first data row not yet taken
    std::exception_ptr m_failed;
    std::unique_ptr<CompareBookRows> m_compare;
    CompareRows *m_compareRows = nullptr;
};

}  // namespace qm::cli
