// Quillmark — the spreadsheet application that builds workbooks in memory and, when released,
// writes each as an .xlsx file into the workbook cache and hands it to another program to open.
#pragma once

#include "handoff/SpreadsheetApp.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace qm::platform {

// Shows one written workbook file to the user; throws when it cannot.
using WorkbookHandOff = std::function<void(const std::filesystem::path &file)>;

// The application of obtainSpreadsheetApplication without its choice of program: Disconnect()
// writes the files as described there and passes each to `handOff` when options.handOff is set.
std::shared_ptr<ExcelApplication> workbookFileApplication(const SpreadsheetOptions &options,
                                                          WorkbookHandOff handOff);

}  // namespace qm::platform
