// Quillmark — why a file could not be read back as a report, in the user's words.
#pragma once

#include <QString>

#include <filesystem>
#include <stdexcept>

namespace qm {

enum class ReportProblem {
    EmptyFile,      // no byte at all
    NotReport,      // neither a workbook nor a CSV of ours (its first row is no header of ours)
    DamagedZip,     // a workbook whose zip does not read (cut off, overwritten)
    MissingPart,    // a part the workbook needs is not in it (detail: the part)
    BadXml,         // a part is no well-formed XML (detail: the part and the parser's words)
    TooLarge,       // past a limit of ReportLimits.h (detail: what and the limit)
    BadCsv,         // a CSV that breaks RFC 4180 after its header (detail: the byte offset)
    BlankRow,       // a row without any cell
    DepthJump,      // a name more than one column right of the row above's
    UnderFile,      // a row one column right of a file's row, as if inside it
    StrayCell,      // a cell in a column that fits no depth (detail: the column)
    AncestorsDiffer,  // repeated folder cells that are not the folders above
    MarkerDiffers,  // a folder row whose cell has not the marker the others have
    BadJsonl,       // a JSON Lines line that is no entry of ours (detail: what is wrong)
    SeveralFolders,  // the report of several searched folders (detail: how many)
};

// A report that could not be read: the file, what was wrong and, for a fault of the grid, the
// row (the sheet's row or the CSV's record, the header being 1). what() is English for
// developers; message() is what the user is shown.
class ReportError : public std::runtime_error {
public:
    ReportError(std::filesystem::path file, ReportProblem problem, int line = 0, QString detail = {});

    const std::filesystem::path &file() const { return m_file; }
    ReportProblem problem() const { return m_problem; }
    int line() const { return m_line; }
    const QString &detail() const { return m_detail; }
    // Japanese: the file, then the cause on a line of its own, as japaneseErrorText words a
    // FileError.
    QString message() const;

private:
    std::filesystem::path m_file;
    ReportProblem m_problem;
    int m_line;
    QString m_detail;
};

}  // namespace qm
