// Quillmark — Excel's automation interface over COM late binding (Windows only): how the
// application object is reached, apart from the calls made on it, so each can be tested alone.
#pragma once

#include "workbook/ExcelAutomation.h"

#include <memory>

struct IDispatch;

namespace qm::platform {

// The program is not installed: neither the ProgID nor its class is registered.
class ExcelNotRegistered : public ExcelError {
public:
    using ExcelError::ExcelError;
};

// A call that Excel turns away while it is busy (a cell being edited, a dialog open) is offered
// again every kExcelBusyRetryMs for up to kExcelBusyWaitMs, then fails, and the export with its
// message: FileError (FileOp::HandOver, "Excel", kProgramBusy). Time enough to finish typing into
// a cell or to close a dialog; a dialog left open ends the export instead of holding the window.
// On a thread of the multithreaded apartment, which has no message filter, such a call fails at once.
inline constexpr unsigned long kExcelBusyRetryMs = 200;
inline constexpr unsigned long kExcelBusyWaitMs = 30'000;

// The application object registered under this ProgID: the running instance (GetActiveObject),
// else a new one (CoCreateInstance). Throws ExcelNotRegistered when the ProgID or its class is not
// registered, ExcelError when the object cannot be had otherwise. Initialises COM on this thread,
// with the busy filter above, for as long as any object it hands out lives.
std::shared_ptr<ExcelApplication> obtainExcelApplication(const wchar_t *progId);

// Wraps an application object that speaks Excel's automation names (Visible, Hwnd, Workbooks, Add,
// ActiveSheet, Range, Font, Name, ColumnWidth, NumberFormat, Value). Takes a reference of its
// own; the caller keeps its own. COM and the busy filter as for obtainExcelApplication. Every
// object handed out releases its interfaces when destroyed, the application's at Disconnect at
// the latest, which never tells the program to quit. Throws ExcelError for a null object.
std::shared_ptr<ExcelApplication> excelApplicationFromDispatch(IDispatch *application);

}  // namespace qm::platform
