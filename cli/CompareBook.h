// Quillmark — quillmark-export --compare into a workbook: the sheet's rows in an order of their
// own (OLD's rows put back, --changes-only leaving rows out), each with its state, a changed
// row's earlier stamp and size, and its colour.
#pragma once

#include "CompareRows.h"
#include "RowSinks.h"

#include "search/StringGrid.h"
#include "settings/IniFlData.h"
#include "workbook/ExcelAutomation.h"
#include "workbook/XlsxBook.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::cli {

// The search's rows leave its grid one by one as they become whole and go, with OLD's rows put
// back among them, into a grid of the sheet's rows: row r is sheet row r, row 0 the header, and
// column 0 (the grid's row numbers) is left empty. Sheet columns: 状態, with time stamps
// 前回の日時 and 前回のサイズ, then the search's columns. The rows are coloured by state as they
// come, before the workbook may write them ahead.
class CompareBookRows {
public:
    // `notes` are the search's, by its grid rows; `book`'s first sheet takes the styles.
    CompareBookRows(CompareRows &rows, const TIniFlData &settings, const RowNotes &notes, platform::XlsxBook &book);

    // The search wrote its row `row` (see RowSink::rowWritten): OLD's rows before it go in.
    void rowWritten(int row, int col, const std::string &folder, std::string_view name,
                    const platform::DirEntry &entry);
    // The search's rows up to `last` are whole: into the sheet's rows, and out of `grid`.
    void take(TStringGrid &grid, int last);
    // After the search: the rows left, then OLD's rows left.
    void finish(TStringGrid &grid);

    // The sheet's rows; those written may be released, all but row 1 (the column widths).
    TStringGrid &rows() { return m_rows; }
    // The depth and link path of each sheet row (OLD's rows have no path: nothing to link to).
    const RowNotes &notes() const { return m_notes; }
    // The sheet columns before the search's.
    int leadColumns() const { return m_lead; }
    // Widths for the state and the earlier stamp and size, which their texts' lengths would
    // make too narrow for full-width characters.
    void setLeadWidths(platform::ExcelWorksheet &sheet) const;
    // Sheet rows left out as the sheet was full (OLD's rows beyond the search's).
    int rowsLeftOut() const { return m_leftOut; }

private:
    // Puts the row, encoded, through the --changes-only filter into the sheet's rows.
    void putRow(std::string &record, int depth, bool folder, RowState state);
    void putRemoved(const ReportEntry &old);
    // A record's row into the next sheet row.
    void addRow(const std::string &record);
    void setStyle(int row, RowState state);
    void widen(int cols);

    CompareRows &m_compare;
    const TIniFlData &m_settings;
    const RowNotes &m_searchNotes;
    platform::XlsxBook &m_book;
    const int m_lead;
    TStringGrid m_rows;
    RowNotes m_notes;
    struct {
        int row = -1;  // the grid row the state is of
        int depth = 0;
        bool folder = false;
        RowState state = RowState::Unchanged;
        const ReportEntry *old = nullptr;
    } m_written;
    struct {
        int first = -1, last = -1;
        RowState state = RowState::Unchanged;
    } m_styled;  // the last stretch of rows of one colour
    int m_next = 1;  // the first grid row not yet taken
    int m_leftOut = 0;
    std::string m_record;
};

}  // namespace qm::cli
