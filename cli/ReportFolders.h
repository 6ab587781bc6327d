// Quillmark — quillmark-export: several folders in one run, as the report names them: a sheet
// each in a workbook, a first column in CSV, a field in JSON Lines.
#pragma once

#include "report/ReportTree.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace qm::cli {


// One of several folders searched in one run.
struct ReportFolder {
    std::string root;          // the folder searched (path bytes, absolute and clean)
    std::u16string sheetName;  // its sheet in a workbook, valid and unique in the book
};

// The folders in the order given, each with a sheet named after its last name (a root after its
// drive or share, "/" as 「ルート」), made valid and unique.
std::vector<ReportFolder> reportFolders(const std::vector<std::string> &roots);

// Why the folders cannot go into one report (one given twice, or one inside another, links
// followed), naming both; nothing when they can. The folders exist.
std::optional<QString> overlapRefusal(const std::vector<std::string> &roots);

}  // namespace qm::cli
