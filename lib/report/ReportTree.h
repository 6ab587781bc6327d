// Quillmark — the tree rebuilt from a report's grid, row by row: the depth from the column of
// the name, the folders told from the files, the names freed of the folder marker, the paths.
#pragma once

#include "report/ReportReader.h"

#include <QString>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qm {

// The first heading of a CSV of several folders, whose first column names each row's folder.
inline constexpr char16_t kFolderHeading[] = u"フォルダー";

// The grid a report holds: column c (from 0) is "Tree c+1"; a row's name stands in the column of
// its depth, then with time stamps the stamp and, for a file, the size; with ancestors repeated
// the folders' cells to its left, else blanks; a folder's cell is "<marker> <name> <marker>".
// Each folder's files come before its subfolders, and a subfolder's rows right after its own.
//
// A row's kind is plain from its size or stamp (with time stamps), from a row inside it (a
// folder), or from a cell without the marker's form (a file). A cell with that form and none of
// the others is a file when a plain file follows it in its folder (files come first), else a
// folder: such rows wait for the rows after them, and so do all rows until the marker is known.
class ReportTree {
public:
    ReportTree(std::filesystem::path file, ReportInfo &info, std::function<void(ReportEntry &&)> onEntry);

    // Row 1. Throws ReportError (NotReport) unless its cells are "Tree 1" to "Tree n", n >= 1,
    // after the state column of a compared report （「状態」）, whose removed rows are then skipped,
    // and a compared workbook's columns of the earlier stamp and size, which are left out.
    void header(const std::vector<QString> &cells);
    // A data row; `cells` may be changed. Throws ReportError for a row that fits no report (a
    // blank row too, but for the one a search that listed nothing leaves).
    void row(int line, std::vector<QString> &cells);
    // After the last row: settles the rows still waiting and hands them on.
    void finish();

private:
    enum class State { Unsorted, Undecided, File, Folder };  // unsorted: the marker is not known yet
    struct Pending {
        ReportEntry entry;  // path: the parent's path until handed on
        QString cell;
        State state = State::Unsorted;
    };
    // A row of the last row's chain of folders, or the last row itself. While the last row
    // waits it is m_queue.back(): rows leave the queue from the front.
    struct Level {
        QString cell;
        std::string path;  // a folder's, once it is one
        State state = State::Unsorted;  // once the row has left the queue
        bool hasSize = false;
    };

    [[noreturn]] void fail(ReportProblem problem, int line, const QString &detail = {}) const;
    // Where the row's name is, and its stamp and size: the column, or -1 for a blank row.
    int nameColumn(const std::vector<QString> &cells, int last, bool &hasStamp, bool &hasSize);
    void checkLeftCells(int line, const std::vector<QString> &cells, int nameCol);
    // The row above is a folder: row `line` is inside it.
    void confirmParent(int line);
    void learnMarker(const QString &cell, int line);
    bool hasMarkerForm(const QString &cell) const;
    QString nameOf(const QString &cell, State state) const;
    // The undecided rows of the current run of siblings at `depth` become `state`.
    void settleSiblings(int depth, State state);
    // The undecided rows deeper than `depth` become folders: their folders have ended.
    void closeBelow(int depth);
    void sortWaiting();
    void guessMarker();
    void handOn(bool all);

    std::filesystem::path m_file;
    ReportInfo &m_info;
    std::function<void(ReportEntry &&)> m_onEntry;
    bool m_stateColumn = false;
    int m_totalsAt = -1;  // the first of the totals columns after the tree's; -1 none
    std::size_t m_leadCells = 0;  // the compared report's cells before the tree's
    bool m_timesKnown = false;
    bool m_ancestorsKnown = false;
    bool m_markerKnown = false;
    QString m_marker;
    std::vector<Level> m_levels;  // index = depth - 1, of the last row and its folders
    std::deque<Pending> m_queue;  // rows not handed on yet, in order
    int m_lastLine = 0;
    int m_blankLine = 0;  // the blank first data row of an empty search
};

}  // namespace qm
