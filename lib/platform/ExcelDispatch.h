// Quillmark — Excel's automation interface over COM late binding (Windows only): how the
// application object is reached, apart from the calls made on it, so each can be tested alone.
#pragma once

#include "platform/ExcelAutomation.h"

#include <memory>

struct IDispatch;

namespace qm::platform {

// The application object registered under this ProgID: the running instance (GetActiveObject),
// else a new one (CoCreateInstance). Throws ExcelError when the ProgID is not registered or the
// object cannot be had. Initialises COM on this thread for as long as any object it hands out lives.
std::shared_ptr<ExcelApplication> obtainExcelApplication(const wchar_t *progId);

// Wraps an application object that speaks Excel's automation names (Visible, Workbooks, Add,
// ActiveSheet, Range, Font, Name, ColumnWidth, NumberFormat, Value). Takes a reference of its
// own; the caller keeps its own. Every object handed out releases its interfaces when destroyed,
// the application's at Disconnect at the latest, which never tells the program to quit.
// Throws ExcelError for a null object.
std::shared_ptr<ExcelApplication> excelApplicationFromDispatch(IDispatch *application);

}  // namespace qm::platform
