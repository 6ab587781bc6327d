// Quillmark — the spreadsheet program behind the automation interface on this system.
// POSIX: workbooks are built in memory, written as .xlsx files and handed to LibreOffice or the
// desktop. Windows: Excel itself through COM automation (see ExcelDispatch.h); without Excel, the
// files as on POSIX, opened with the program associated with .xlsx.
#pragma once

#include "workbook/ExcelAutomation.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

namespace qm::platform {

struct SpreadsheetOptions {
    // Where the workbook files go; empty: userCacheDir(). Created with mode 0700 when missing.
    std::filesystem::path folder;
    // false: only write the files (benchmarks); nothing is started and no program is needed (on
    // Windows not Excel either).
    bool handOff = true;
    // When set, receives the path of every file written.
    std::vector<std::filesystem::path> *written = nullptr;
    // The present as the clean-up of old files sees it (tests); 0: the clock.
    std::time_t now = 0;
};

// The "application": finds the program to hand workbooks to ("soffice", else "xdg-open", on PATH)
// and throws FileError (FileOp::Start, "soffice", kNoSpreadsheetProgram) when there is none. Disconnect() writes every added workbook as a new file
// (mode 0600, unique name) into the folder, after removing the workbook files it wrote there more
// than a day ago that nobody has changed since (a file the user saved is never removed), and
// starts "soffice -n FILE" (a new untitled document from the file) or "xdg-open FILE" for each,
// detached. A folder that is not the user's own private one (another's, a link, writable by
// others) is not used: a fresh private folder beside it is. It throws FileError naming the path
// on any failure.
// Windows: Excel when it is installed (ExcelNotRegistered tells it is not); any other failure to
// obtain it is an ExcelError. Without Excel, the files as above (in the folder under the local
// application data; a reparse point there counts as not private), each opened with the program
// associated with .xlsx; FileError (FileOp::Start, "Excel", kNoSpreadsheetProgram) when none is.
std::shared_ptr<ExcelApplication> obtainSpreadsheetApplication(const SpreadsheetOptions &options = {});

}  // namespace qm::platform
