// Quillmark — an earlier report read back: the workbook or CSV that quillmark-export or the
// window's 「Excel」 wrote, as the entries of the tree it lists and what it says of itself.
#pragma once

#include "report/ReportError.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

enum class EntryKind { Folder, File };

// One row of the report.
struct ReportEntry {
    // Below the searched folder, as path bytes: the names from the top down joined with the
    // system's separator (platform::appendName), "sub/deep/a.txt". A name the report showed with
    // U+FFFD keeps U+FFFD (its UTF-8 bytes): the file's own bytes are not in the report.
    std::string path;
    EntryKind kind = EntryKind::File;
    int depth = 1;  // 1 for an entry directly inside the searched folder
    // The time stamp as the report shows it ("2024.05.01 09:30"), empty when the row has none,
    // and the same as a wall-clock minute: minutes from 1970-01-01 00:00 of the report's local
    // time, no time zone applied, so two stamps of one machine compare as written.
    QString stamp;
    std::optional<std::int64_t> stampMinute;
    // JSON Lines only, whose stamps have seconds and the offset: the moment, seconds from
    // 1970-01-01 00:00 UTC. The stamp then is the line's ISO 8601 text.
    std::optional<std::int64_t> stampSecond;
    std::optional<std::uint64_t> size;  // files of a report with time stamps
    int line = 0;  // the row in the sheet or the record in the CSV, the header being 1
};

enum class ReportForm { Workbook, Csv, Jsonl };

// What the report says of itself, as far as its grid shows it.
struct ReportInfo {
    ReportForm form = ReportForm::Workbook;
    bool timeStamps = false;         // the rows carry time stamps (and files sizes)
    bool ancestorsRepeated = false;  // each row repeats its folders' cells to its left
    // The folder marker around folder names ("*" for "* name *"); none when the report shows no
    // folder. Told from the folder rows; with no folder that has entries or a time stamp, guessed
    // from the cells.
    std::optional<QString> marker;
    // When the report was made: the workbook's dcterms:created (else dcterms:modified), which a
    // spreadsheet program keeps when it saves the workbook again. None for a CSV or a workbook
    // without them: the caller takes the file's time.
    std::optional<QDateTime> date;
    int columns = 0;   // "Tree 1" to "Tree <columns>" in the header
    int maxDepth = 0;  // of the deepest entry
    std::int64_t entries = 0;
};

// A whole report.
struct Report {
    ReportInfo info;
    std::vector<ReportEntry> entries;  // in the report's order
};

// Reads `file`, a workbook (.xlsx: as written by the command or the window, or saved again by a
// spreadsheet program), a CSV or the JSON Lines of the command (told by its first bytes, not its
// name: a zip, "{", else a CSV), and
// hands each entry to `onEntry` in the report's order; memory stays flat however many rows.
// Throws platform::FileError (FileOp::Read) when the file cannot be read, and ReportError when
// it is no report of ours, is damaged, or its grid has another shape.
ReportInfo readReport(const std::filesystem::path &file, const std::function<void(ReportEntry &&)> &onEntry);
// The same, every entry kept.
Report readReport(const std::filesystem::path &file);

}  // namespace qm
