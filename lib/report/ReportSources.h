// Quillmark — the rows of a report's file, each handed to the tree as cells: a workbook's first
// sheet, streamed from its zip, or the records of a CSV.
#pragma once

#include "report/ReportTree.h"

#include <filesystem>
#include <istream>

namespace qm {

// The workbook's first sheet row by row, and its date (docProps/core.xml) into `info`. Throws
// ReportError for a damaged workbook, a missing part, broken XML or a part past its limit.
void readWorkbookRows(const std::filesystem::path &file, ReportTree &tree, ReportInfo &info);

// The CSV's records (RFC 4180, UTF-8, an optional byte order mark first), a field's "'" before
// a formula taken off again. Throws ReportError for a record that breaks the rules.
void readCsvRows(const std::filesystem::path &file, std::istream &in, ReportTree &tree);

// The JSON Lines the command writes, each line an entry handed to `onEntry`. Throws ReportError
// (BadJsonl, or the tree's faults: DepthJump, AncestorsDiffer) naming the line.
void readJsonlRows(const std::filesystem::path &file, std::istream &in, ReportInfo &info,
                   const std::function<void(ReportEntry &&)> &onEntry);

}  // namespace qm
