// Quillmark — the spreadsheet program on Windows: Excel through COM automation (exceldispatch_win.cpp)
// when it is installed; without it, .xlsx files opened with the program Windows associates with them.
#include "handoff/SpreadsheetApp.h"

#include "handoff/ExcelDispatch.h"
#include "handoff/WorkbookFileApp.h"
#include "handoff/win/ComApartment.h"
#include "os/FileError.h"

#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>

namespace qm::platform {

namespace {

constexpr wchar_t kWorkbookType[] = L".xlsx";

// A program opens .xlsx files here, by a command or through COM (an application that registers a
// DelegateExecute handler). The shell's "Unknown" handler, its dialog that asks for a program,
// does not count.
bool workbookProgramAssociated()
{
    for (const ASSOCSTR what : {ASSOCSTR_COMMAND, ASSOCSTR_DELEGATEEXECUTE}) {
        DWORD size = 0;
        const HRESULT hr = AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN, what, kWorkbookType, L"open", nullptr, &size);
        if ((hr == S_OK || hr == S_FALSE) && size > 1)
            return true;
    }
    return false;
}

// Opens the file with the program associated with its type, as a double click would: the shell
// reads the program's command from the registry, so no command line is built here.
void openWithAssociatedProgram(const std::filesystem::path &file)
{
    const Apartment apartment;  // the shell may call handlers through COM
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No message box of the shell's (the export shows its own), and the start finished before
    // the return, so that a program that ends right after (the command-line export) loses nothing.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        throw FileError(FileOp::Start, file, int(error ? error : ERROR_NO_ASSOCIATION));
    }
}

}  // namespace

// Without Excel the workbook is written as an .xlsx file and opened with the program the user has
// for those (LibreOffice, say). Excel that is there but refuses stays an error.
std::shared_ptr<ExcelApplication> obtainSpreadsheetApplication(const SpreadsheetOptions &options)
{
    if (!options.handOff)
        return workbookFileApplication(options, nullptr);
    try {
        return obtainExcelApplication(L"Excel.Application");
    } catch (const ExcelNotRegistered &) {
    }
    if (!workbookProgramAssociated())
        throw FileError(FileOp::Start, L"Excel", kNoSpreadsheetProgram);
    return workbookFileApplication(options, openWithAssociatedProgram);
}

}  // namespace qm::platform
