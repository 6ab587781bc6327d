// Quillmark — the spreadsheet program on POSIX: .xlsx files in the cache folder, opened by LibreOffice
// ("soffice -n") or the desktop's default ("xdg-open"), started detached without a shell.
#include "handoff/SpreadsheetApp.h"

#include "os/FileError.h"
#include "os/Process.h"
#include "handoff/WorkbookFileApp.h"

namespace qm::platform {

std::shared_ptr<ExcelApplication> obtainSpreadsheetApplication(const SpreadsheetOptions &options)
{
    std::filesystem::path program;
    if (options.handOff) {
        program = findProgramOnPath("soffice");
        if (program.empty())
            program = findProgramOnPath("xdg-open");
        if (program.empty())
            throw FileError(FileOp::Start, "soffice", kNoSpreadsheetProgram);
    }
    return workbookFileApplication(options, [program](const std::filesystem::path &file) {
        if (program.filename() == "soffice")
            startDetached(program, {"-n", file.string()});
        else
            startDetached(program, {file.string()});
    });
}

}  // namespace qm::platform
