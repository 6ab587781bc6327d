// Quillmark — Excel on Windows through COM automation, late bound through IDispatch, with every
// interface, string and array released by its owner, also on failure.
#include "handoff/ExcelDispatch.h"

#include "formats/Utf8.h"
#include "handoff/win/ComApartment.h"
#include "os/FileError.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace qm::platform {

namespace {

using Microsoft::WRL::ComPtr;

// Excel's worksheet interface: an active sheet without it is a chart or a dialog sheet.
constexpr IID kIidWorksheet = {0x000208D8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The members the export uses; each belongs to one kind of object.
enum class Member { Visible, Hwnd, Workbooks, Add, ActiveSheet, Range, Font, Name, ColumnWidth, NumberFormat, Value };

struct MemberInfo {
    const wchar_t *name;
    const char *label;  // for messages: the object it is asked of, and the name
};

constexpr std::array<MemberInfo, 11> kMembers = {{
    {L"Visible", "Application.Visible"},
    {L"Hwnd", "Application.Hwnd"},
    {L"Workbooks", "Application.Workbooks"},
    {L"Add", "Workbooks.Add"},
    {L"ActiveSheet", "Workbook.ActiveSheet"},
    {L"Range", "Worksheet.Range"},
    {L"Font", "Range.Font"},
    {L"Name", "Font.Name"},
    {L"ColumnWidth", "Range.ColumnWidth"},
    {L"NumberFormat", "Range.NumberFormat"},
    {L"Value", "Range.Value"},
}};

const MemberInfo &info(Member member)
{
    return kMembers[static_cast<std::size_t>(member)];
}

std::string narrow(const wchar_t *text)
{
    return utf16ToUtf8(reinterpret_cast<const char16_t *>(text));
}

// A call Excel turned away while busy, once the busy filter has given up waiting (or at once,
// without a filter): a cause of its own, which the user can remove.
void throwIfBusy(HRESULT hr)
{
    if (hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER)
        throw FileError(FileOp::HandOver, L"Excel", kProgramBusy);
}

// Below 100, COM would retry at once, spinning instead of waiting.
static_assert(kExcelBusyRetryMs >= 100);

// Offers a call that Excel turned away while busy again, for a bounded time. "Rejected" is a
// refusal for good; only "retry later" is waited for.
class BusyRetryFilter final : public IMessageFilter {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IMessageFilter))
            return E_NOINTERFACE;
        *out = static_cast<IMessageFilter *>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return ULONG(refs);
    }

    // Excel calls nothing of ours; a call that comes in all the same is taken.
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override
    {
        return SERVERCALL_ISHANDLED;
    }
    // `elapsed`: milliseconds since the call was first made. 100 and more: wait that long and retry.
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed, DWORD rejectType) override
    {
        if (rejectType == SERVERCALL_RETRYLATER && elapsed < kExcelBusyWaitMs)
            return kExcelBusyRetryMs;
        return DWORD(-1);  // give up: the call fails with RPC_E_CALL_REJECTED
    }
    // While Excel works the window still paints and switches; keyboard and mouse input is not dispatched.
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

private:
    LONG m_refs = 1;
};

// The busy filter for the life of a connection, and the filter that was in place before put back
// at its end. Connections on one thread end in the reverse order of their start, as exports do.
// Only a single-threaded apartment has a message filter (CoRegisterMessageFilter refuses one in
// the multithreaded apartment): on such a thread a call that Excel rejects fails at once.
class BusyFilterRegistration {
public:
    explicit BusyFilterRegistration(bool singleThreaded)
    {
        if (!singleThreaded)
            return;
        ComPtr<IMessageFilter> filter;
        filter.Attach(new BusyRetryFilter);
        // Without it the export still works, only without waiting for a busy Excel.
        m_registered = SUCCEEDED(CoRegisterMessageFilter(filter.Get(), m_previous.GetAddressOf()));
    }
    ~BusyFilterRegistration()
    {
        if (m_registered)
            CoRegisterMessageFilter(m_previous.Get(), nullptr);
    }
    BusyFilterRegistration(const BusyFilterRegistration &) = delete;
    BusyFilterRegistration &operator=(const BusyFilterRegistration &) = delete;

private:
    ComPtr<IMessageFilter> m_previous;  // may be null: no filter before
    bool m_registered = false;
};

// A VARIANT that clears itself: strings freed, interfaces released, arrays destroyed.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    explicit Variant(std::u16string_view text)
    {
        VariantInit(&v);
        // Even an empty text is sent as a string, never as an empty variant.
        const BSTR copy = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.data()), UINT(text.size()));
        if (!copy)
            throw std::bad_alloc();
        v.vt = VT_BSTR;
        v.bstrVal = copy;
    }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant &) = delete;
    Variant &operator=(const Variant &) = delete;
};

// The strings an automation error hands back, freed whatever happens to the message.
struct ExcepInfo {
    EXCEPINFO e{};
    ~ExcepInfo()
    {
        SysFreeString(e.bstrSource);
        SysFreeString(e.bstrDescription);
        SysFreeString(e.bstrHelpFile);
    }
};

struct SafeArrayDeleter {
    void operator()(SAFEARRAY *array) const { SafeArrayDestroy(array); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// Direct access to an array's elements; a locked array cannot be destroyed.
class ArrayAccess {
public:
    explicit ArrayAccess(SAFEARRAY *array) : m_array(array)
    {
        const HRESULT hr = SafeArrayAccessData(array, reinterpret_cast<void **>(&m_data));
        if (FAILED(hr))
            throwComFailure("SafeArrayAccessData", hr);
    }
    ~ArrayAccess() { SafeArrayUnaccessData(m_array); }
    ArrayAccess(const ArrayAccess &) = delete;
    ArrayAccess &operator=(const ArrayAccess &) = delete;
    VARIANT *data() const { return m_data; }

private:
    SAFEARRAY *m_array;
    VARIANT *m_data = nullptr;
};

// What all objects of one connection share: COM itself with the busy filter, and the dispatch
// identifiers asked so far, so that each name costs one round trip to Excel per export, not one per call.
class Session {
public:
    Session() { m_ids.fill(DISPID_UNKNOWN); }

    // Calls the member with the arguments in the order a caller writes them. `result` may be null.
    void invoke(IDispatch *object, Member member, WORD kind, std::span<VARIANT> args, VARIANT *result)
    {
        const DISPID id = dispid(object, member);
        // DISPPARAMS holds the last argument first.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{};
        params.rgvarg = reversed.data();
        params.cArgs = UINT(reversed.size());
        if (kind == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        ExcepInfo exception;
        UINT badArgument = 0;
        const HRESULT hr = object->Invoke(id, IID_NULL, 0, kind, &params, result, &exception.e, &badArgument);
        if (FAILED(hr))
            throwInvokeError(member, hr, exception.e);
    }

    // A property read or method call whose result must be an object.
    ComPtr<IDispatch> object(IDispatch *object, Member member, WORD kind = DISPATCH_PROPERTYGET,
                             std::span<VARIANT> args = {})
    {
        Variant result;
        invoke(object, member, kind, args, &result.v);
        if (result.v.vt != VT_DISPATCH || !result.v.pdispVal)
            throw ExcelError(std::string(info(member).label) + " gave no object");
        return ComPtr<IDispatch>(result.v.pdispVal);
    }

    void put(IDispatch *object, Member member, VARIANT &value)
    {
        invoke(object, member, DISPATCH_PROPERTYPUT, std::span<VARIANT>(&value, 1), nullptr);
    }

private:
    DISPID dispid(IDispatch *object, Member member)
    {
        DISPID &id = m_ids[static_cast<std::size_t>(member)];
        if (id == DISPID_UNKNOWN) {
            LPOLESTR name = const_cast<LPOLESTR>(info(member).name);
            DISPID found = DISPID_UNKNOWN;
            const HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &found);
            throwIfBusy(hr);
            if (FAILED(hr))
                throwComFailure(std::string("looking up ") + info(member).label, hr);
            id = found;
        }
        return id;
    }

    [[noreturn]] static void throwInvokeError(Member member, HRESULT hr, EXCEPINFO &exception)
    {
        throwIfBusy(hr);
        std::string text = std::string("Excel refused ") + info(member).label;
        if (hr == DISP_E_EXCEPTION) {
            if (exception.pfnDeferredFillIn)
                exception.pfnDeferredFillIn(&exception);
            if (exception.scode != 0)
                hr = exception.scode;
            if (exception.bstrDescription && *exception.bstrDescription)
                text += ": " + narrow(exception.bstrDescription);
        }
        throw ExcelError(text + " (HRESULT " + hresultText(hr) + ")");
    }

    Apartment m_apartment;
    BusyFilterRegistration m_busyFilter{m_apartment.singleThreaded()};
    std::array<DISPID, kMembers.size()> m_ids;
};

// Each wrapper keeps the session alive past its own interface, which is released first.
class ComObject {
public:
    ComObject(std::shared_ptr<Session> session, ComPtr<IDispatch> object)
        : m_session(std::move(session)), m_object(std::move(object))
    {
    }

protected:
    std::shared_ptr<Session> m_session;
    ComPtr<IDispatch> m_object;
};

class ComFont final : public ExcelFont, ComObject {
public:
    using ComObject::ComObject;
    void setName(std::u16string_view name) override
    {
        Variant value(name);
        m_session->put(m_object.Get(), Member::Name, value.v);
    }
};

class ComRange final : public ExcelRange, ComObject {
public:
    using ComObject::ComObject;

    std::shared_ptr<ExcelFont> Font() override
    {
        return std::make_shared<ComFont>(m_session, m_session->object(m_object.Get(), Member::Font));
    }

    void setColumnWidth(std::int32_t width) override
    {
        Variant value;
        value.v.vt = VT_I4;
        value.v.lVal = std::min(width, kMaxColumnWidth);
        m_session->put(m_object.Get(), Member::ColumnWidth, value.v);
    }

    void setNumberFormat(std::u16string_view format) override
    {
        Variant value(format);
        m_session->put(m_object.Get(), Member::NumberFormat, value.v);
    }

    void setValue(const TextArray &values) override
    {
        put(values, [](VARIANT &element, std::u16string_view text) {
            element.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.data()), UINT(text.size()));
            if (!element.bstrVal)
                throw std::bad_alloc();
            element.vt = VT_BSTR;
        });
    }

    void setValue(const Int32Array &values) override
    {
        put(values, [](VARIANT &element, std::int32_t number) {
            element.vt = VT_I4;
            element.lVal = number;
        });
    }

    void setValue(const CurrencyArray &values) override
    {
        put(values, [](VARIANT &element, Currency amount) {
            element.vt = VT_CY;
            element.cyVal.int64 = amount.scaled;
        });
    }

private:
    // One two-dimensional array of variants, [row][column] from 0, written in one call.
    template <typename T, typename Fill>
    void put(const ValueArray<T> &values, Fill fill)
    {
        if (values.rows <= 0 || values.cols <= 0
            || values.items.size() != std::size_t(values.rows) * std::size_t(values.cols))
            throw ExcelError("Range.Value: the array has no cells or not its stated shape");
        SAFEARRAYBOUND bounds[2] = {{ULONG(values.rows), 0}, {ULONG(values.cols), 0}};
        const SafeArrayPtr array(SafeArrayCreate(VT_VARIANT, 2, bounds));
        if (!array)
            throw std::bad_alloc();
        {
            const ArrayAccess access(array.get());
            // The first index runs fastest in a SAFEARRAY's memory.
            for (int c = 0; c < values.cols; ++c)
                for (int r = 0; r < values.rows; ++r)
                    fill(access.data()[std::size_t(c) * std::size_t(values.rows) + std::size_t(r)], values.at(r, c));
        }
        VARIANT value;  // borrows the array, which stays with `array`
        VariantInit(&value);
        value.vt = VT_ARRAY | VT_VARIANT;
        value.parray = array.get();
        m_session->put(m_object.Get(), Member::Value, value);
    }
};

class ComWorksheet final : public ExcelWorksheet, ComObject {
public:
    using ComObject::ComObject;
    std::shared_ptr<ExcelRange> Range(std::u16string_view first, std::u16string_view last) override
    {
        Variant cells[2] = {Variant(first), Variant(last)};
        VARIANT args[2] = {cells[0].v, cells[1].v};  // shallow: the strings stay with `cells`
        return std::make_shared<ComRange>(
            m_session, m_session->object(m_object.Get(), Member::Range, DISPATCH_PROPERTYGET, args));
    }
};

class ComWorkbook final : public ExcelWorkbook, ComObject {
public:
    using ComObject::ComObject;
    std::shared_ptr<ExcelWorksheet> ActiveSheet() override
    {
        const ComPtr<IDispatch> sheet = m_session->object(m_object.Get(), Member::ActiveSheet);
        ComPtr<IDispatch> worksheet;
        if (FAILED(sheet->QueryInterface(kIidWorksheet, reinterpret_cast<void **>(worksheet.GetAddressOf())))
            || !worksheet)
            throw ExcelError("the active sheet is not a worksheet");
        return std::make_shared<ComWorksheet>(m_session, std::move(worksheet));
    }
};

class ComWorkbooks final : public ExcelWorkbooks, ComObject {
public:
    using ComObject::ComObject;
    std::shared_ptr<ExcelWorkbook> Add() override
    {
        // No template: a new workbook of blank sheets.
        return std::make_shared<ComWorkbook>(m_session, m_session->object(m_object.Get(), Member::Add, DISPATCH_METHOD));
    }
};

class ComApplication final : public ExcelApplication, ComObject {
public:
    using ComObject::ComObject;

    void setVisible(bool visible) override
    {
        Variant value;
        value.v.vt = VT_BOOL;
        value.v.boolVal = visible ? VARIANT_TRUE : VARIANT_FALSE;
        m_session->put(application(), Member::Visible, value.v);
    }

    std::shared_ptr<ExcelWorkbooks> Workbooks() override
    {
        return std::make_shared<ComWorkbooks>(m_session, m_session->object(application(), Member::Workbooks));
    }

    // Excel's main window to the front. This process has the foreground (its user just asked for
    // the export), so it may hand it on, and lets Excel take it too.
    void bringToFront() override
    {
        try {
            Variant handle;
            m_session->invoke(application(), Member::Hwnd, DISPATCH_PROPERTYGET, {}, &handle.v);
            if (FAILED(VariantChangeType(&handle.v, &handle.v, 0, VT_I4)))
                return;
            // A window handle fits 32 bits, also in a 64-bit process; it is widened with its sign.
            const HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(handle.v.lVal));
            if (!IsWindow(window))
                return;
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            AllowSetForegroundWindow(process);
            if (IsIconic(window))
                ShowWindow(window, SW_RESTORE);
            SetForegroundWindow(window);
        } catch (const std::exception &) {
            // Excel refused or stayed busy: the workbook stays where Excel put it.
        }
    }

    // Only our reference goes: Excel keeps running with what it was given.
    void Disconnect() override { m_object.Reset(); }

private:
    IDispatch *application() const
    {
        if (!m_object)
            throw ExcelError("the application has been disconnected");
        return m_object.Get();
    }
};

}  // namespace

std::shared_ptr<ExcelApplication> excelApplicationFromDispatch(IDispatch *application)
{
    if (!application)
        throw ExcelError("no application object");
    return std::make_shared<ComApplication>(std::make_shared<Session>(), ComPtr<IDispatch>(application));
}

std::shared_ptr<ExcelApplication> obtainExcelApplication(const wchar_t *progId)
{
    auto session = std::make_shared<Session>();  // COM before the first call, released after the last
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr))
        throw ExcelNotRegistered(narrow(progId) + " is not registered (HRESULT " + hresultText(hr) + ")");

    ComPtr<IDispatch> application;
    ComPtr<IUnknown> running;
    if (SUCCEEDED(GetActiveObject(clsid, nullptr, running.GetAddressOf())) && running)
        running.As(&application);
    if (!application) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              reinterpret_cast<void **>(application.GetAddressOf()));
        if (hr == REGDB_E_CLASSNOTREG)
            throw ExcelNotRegistered("the class of " + narrow(progId) + " is not registered (HRESULT "
                                     + hresultText(hr) + ")");
        if (FAILED(hr) || !application)
            throwComFailure("starting " + narrow(progId), FAILED(hr) ? hr : E_NOINTERFACE);
    }
    return std::make_shared<ComApplication>(std::move(session), std::move(application));
}

}  // namespace qm::platform
