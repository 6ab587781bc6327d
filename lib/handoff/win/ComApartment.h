// Quillmark — COM on this thread for the spreadsheet program on Windows: Excel's objects and the
// shell's handlers for .xlsx both need it. A failure is an ExcelError naming the call and its HRESULT.
#pragma once

#include "workbook/ExcelAutomation.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

namespace qm::platform {

// An HRESULT as the messages show it: "0x80070005".
inline std::string hresultText(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

[[noreturn]] inline void throwComFailure(const std::string &what, HRESULT hr)
{
    throw ExcelError(what + " failed (HRESULT " + hresultText(hr) + ")");
}

// COM on this thread for as long as the objects of one connection live. A thread that is already
// in the multithreaded apartment can use COM as it is.
class Apartment {
public:
    Apartment()
    {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (hr == RPC_E_CHANGED_MODE)
            return;
        if (FAILED(hr))
            throwComFailure("COM initialisation", hr);
        m_initialised = true;
    }
    ~Apartment()
    {
        if (m_initialised)
            CoUninitialize();
    }
    Apartment(const Apartment &) = delete;
    Apartment &operator=(const Apartment &) = delete;

    // False on a thread of the multithreaded apartment.
    bool singleThreaded() const { return m_initialised; }

private:
    bool m_initialised = false;
};

}  // namespace qm::platform
