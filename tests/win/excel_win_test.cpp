// Quillmark — the Excel backend against a recording IDispatch of our own, in process: the names
// looked up, the calls in order with their variant arguments, and every reference given back.
#include "handoff/ExcelDispatch.h"
#include "os/FileError.h"
#include "formats/Utf8.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace qm::platform;

namespace {

constexpr IID kIidWorksheet = {0x000208D8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum class Kind { Application, Workbooks, Workbook, Worksheet, Chart, Range, Font };

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Application: return "Application";
    case Kind::Workbooks: return "Workbooks";
    case Kind::Workbook: return "Workbook";
    case Kind::Worksheet: return "Worksheet";
    case Kind::Chart: return "Chart";
    case Kind::Range: return "Range";
    case Kind::Font: return "Font";
    }
    return "?";
}

// The members the stand-in answers, with Excel's own dispatch identifiers and call kinds (Hwnd's
// is the stand-in's own).
struct MemberSpec {
    Kind kind;
    const wchar_t *name;
    DISPID id;
    WORD flags;
    UINT args;
};

const MemberSpec kSpecs[] = {
    {Kind::Application, L"Visible", 0x22E, DISPATCH_PROPERTYPUT, 1},
    {Kind::Application, L"Hwnd", 0x7001, DISPATCH_PROPERTYGET, 0},
    {Kind::Application, L"Workbooks", 0x23C, DISPATCH_PROPERTYGET, 0},
    {Kind::Application, L"ActiveWorkbook", 0x134, DISPATCH_PROPERTYGET, 0},
    {Kind::Application, L"Quit", 0x12E, DISPATCH_METHOD, 0},
    {Kind::Workbooks, L"Add", 0xB5, DISPATCH_METHOD, 0},
    {Kind::Workbook, L"ActiveSheet", 0x133, DISPATCH_PROPERTYGET, 0},
    {Kind::Worksheet, L"Range", 0xC5, DISPATCH_PROPERTYGET, 2},
    {Kind::Range, L"Font", 0x92, DISPATCH_PROPERTYGET, 0},
    {Kind::Range, L"ColumnWidth", 0xF2, DISPATCH_PROPERTYPUT, 1},
    {Kind::Range, L"NumberFormat", 0xC1, DISPATCH_PROPERTYPUT, 1},
    {Kind::Range, L"Value", 6, DISPATCH_PROPERTYPUT, 1},
    {Kind::Font, L"Name", 0x6E, DISPATCH_PROPERTYPUT, 1},
};

std::string narrow(const wchar_t *text, std::size_t length)
{
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(text), length));
}

std::string narrow(BSTR text)
{
    return narrow(text, SysStringLen(text));
}

// A1-style name to (column, row), read on its own here rather than with the code under test.
std::pair<int, int> cellOf(const std::string &name)
{
    int col = 0;
    std::size_t i = 0;
    for (; i < name.size() && name[i] >= 'A' && name[i] <= 'Z'; ++i)
        col = col * 26 + (name[i] - 'A' + 1);
    return {col, std::stoi(name.substr(i))};
}

// The IUnknown of an object on the test's stack that answers for one interface: counted
// references, never deleted.
template <class Interface>
class StackObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, __uuidof(Interface)))
            return E_NOINTERFACE;
        *out = static_cast<Interface *>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }

    long refs = 0;
};

class Recorder;

// What the stand-in Excel saw, and the objects it handed out (kept, so their counts stay readable).
struct Excel {
    std::vector<std::string> names;   // GetIDsOfNames, "Kind.Name"
    std::vector<std::string> calls;   // Invoke, "Kind.Name kind arguments"
    std::vector<std::string> faults;  // broken rules of IDispatch or IUnknown
    std::map<std::pair<int, int>, std::string> cells;  // (column, row) from 1: "BSTR:text", "I4:7", "CY:125000"
    std::map<std::pair<int, int>, std::string> formats;      // NumberFormat; none: general
    std::map<std::pair<int, int>, std::string> textFormats;  // a text cell's format when its text came
    int failAtCall = -1;  // this Invoke (counted from 0) raises an exception in Excel
    int busyFromCall = -1;  // this Invoke and every later one are rejected: Excel is busy
    bool busyNames = false;  // names are rejected too
    LONG hwnd = 0;        // what Application.Hwnd answers
    bool chartSheet = false;
    std::vector<std::unique_ptr<Recorder>> objects;

    Recorder *make(Kind kind, std::pair<int, int> first = {}, std::pair<int, int> last = {});
};

class Recorder final : public IDispatch {
public:
    Recorder(Excel *excel, Kind kind, std::pair<int, int> first, std::pair<int, int> last)
        : m_excel(excel), m_kind(kind), m_first(first), m_last(last)
    {
    }

    Kind kind() const { return m_kind; }
    long references() const { return m_refs; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)
            || (m_kind == Kind::Worksheet && IsEqualIID(iid, kIidWorksheet))) {
            *out = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (m_refs <= 0) {
            m_excel->faults.push_back(std::string("released too often: ") + kindName(m_kind));
            return 0;
        }
        return ULONG(--m_refs);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **info) override
    {
        *info = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID, DISPID *ids) override
    {
        if (!IsEqualIID(iid, IID_NULL) || count != 1)
            m_excel->faults.push_back("GetIDsOfNames: not IID_NULL or not one name");
        if (m_excel->busyNames)
            return RPC_E_CALL_REJECTED;
        for (UINT i = 0; i < count; ++i) {
            const std::string name = narrow(names[i], wcslen(names[i]));
            m_excel->names.push_back(std::string(kindName(m_kind)) + '.' + name);
            const MemberSpec *spec = find(names[i]);
            ids[i] = spec ? spec->id : DISPID_UNKNOWN;
            if (!spec)
                return DISP_E_UNKNOWNNAME;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                                     EXCEPINFO *exception, UINT *) override
    {
        const MemberSpec *spec = nullptr;
        for (const MemberSpec &s : kSpecs)
            if (s.kind == m_kind && s.id == id)
                spec = &s;
        if (!spec) {
            m_excel->faults.push_back(std::string("Invoke of an unknown identifier on ") + kindName(m_kind));
            return DISP_E_MEMBERNOTFOUND;
        }
        const std::string member = std::string(kindName(m_kind)) + '.' + narrow(spec->name, wcslen(spec->name));
        const bool put = spec->flags == DISPATCH_PROPERTYPUT;
        if (!IsEqualIID(iid, IID_NULL) || flags != spec->flags || !params || params->cArgs != spec->args
            || params->cNamedArgs != (put ? 1u : 0u)
            || (put && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)) {
            m_excel->faults.push_back(member + ": wrong call kind or arguments");
            return DISP_E_BADPARAMCOUNT;
        }
        if (!put && !result) {
            m_excel->faults.push_back(member + ": no place for the result");
            return E_INVALIDARG;
        }

        // The arguments as the caller wrote them: DISPPARAMS holds the last one first.
        std::string call = member + (put ? " put" : flags == DISPATCH_METHOD ? " call" : " get");
        for (UINT i = params->cArgs; i-- > 0;)
            call += (i + 1 == params->cArgs ? " " : ", ") + describe(params->rgvarg[i]);
        m_excel->calls.push_back(call);

        // What a call to a busy Excel ends with once the message filter stops waiting.
        if (m_excel->busyFromCall >= 0 && int(m_excel->calls.size()) - 1 >= m_excel->busyFromCall)
            return RPC_E_CALL_REJECTED;
        if (int(m_excel->calls.size()) - 1 == m_excel->failAtCall) {
            exception->wCode = 0;
            exception->scode = E_FAIL;
            exception->bstrSource = SysAllocString(L"Microsoft Excel");
            exception->bstrDescription = SysAllocString(L"このコマンドは実行できません。");
            return DISP_E_EXCEPTION;
        }
        // Excel takes column widths from 0 to 255 characters only.
        if (spec->id == 0xF2
            && (params->rgvarg[0].vt != VT_I4 || params->rgvarg[0].lVal < 0 || params->rgvarg[0].lVal > 255)) {
            exception->wCode = 0;
            exception->scode = 0x800A03EC;
            exception->bstrSource = SysAllocString(L"Microsoft Excel");
            exception->bstrDescription = SysAllocString(L"Range クラスの ColumnWidth プロパティを設定できません。");
            return DISP_E_EXCEPTION;
        }

        if (spec->id == 6)
            storeValue(params->rgvarg[0]);
        if (spec->id == 0xC1)
            storeFormat(params->rgvarg[0]);
        if (result) {
            VariantInit(result);
            if (!put)
                answer(*spec, *params, *result);
        }
        return S_OK;
    }

private:
    const MemberSpec *find(const wchar_t *name) const
    {
        for (const MemberSpec &spec : kSpecs)
            if (spec.kind == m_kind && _wcsicmp(spec.name, name) == 0)
                return &spec;
        return nullptr;
    }

    static std::string scalar(const VARIANT &v)
    {
        switch (v.vt) {
        case VT_BSTR: return "BSTR:" + narrow(v.bstrVal);
        case VT_I4: return "I4:" + std::to_string(v.lVal);
        case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
        case VT_BOOL: return v.boolVal == VARIANT_TRUE ? "BOOL:true" : "BOOL:" + std::to_string(v.boolVal);
        default: return "VT" + std::to_string(v.vt);
        }
    }

    // Arrays by their shape only; storeValue reads their elements.
    static std::string describe(const VARIANT &v)
    {
        if (v.vt != (VT_ARRAY | VT_VARIANT))
            return scalar(v);
        SAFEARRAY *array = v.parray;
        std::string text = "ARRAY";
        for (UINT dim = 1; dim <= SafeArrayGetDim(array); ++dim) {
            LONG low = 0, high = 0;
            SafeArrayGetLBound(array, dim, &low);
            SafeArrayGetUBound(array, dim, &high);
            text += (dim == 1 ? "[" : ",[") + std::to_string(low) + ".." + std::to_string(high) + "]";
        }
        return text;
    }

    void storeValue(const VARIANT &v)
    {
        if (v.vt != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(v.parray) != 2) {
            m_excel->faults.push_back("Value: not a two-dimensional array of variants");
            return;
        }
        LONG rowLow = 0, rowHigh = -1, colLow = 0, colHigh = -1;
        SafeArrayGetLBound(v.parray, 1, &rowLow);
        SafeArrayGetUBound(v.parray, 1, &rowHigh);
        SafeArrayGetLBound(v.parray, 2, &colLow);
        SafeArrayGetUBound(v.parray, 2, &colHigh);
        if (rowHigh - rowLow != m_last.second - m_first.second || colHigh - colLow != m_last.first - m_first.first)
            m_excel->faults.push_back("Value: the array is not the range's shape");
        for (LONG r = rowLow; r <= rowHigh; ++r)
            for (LONG c = colLow; c <= colHigh; ++c) {
                LONG index[2] = {r, c};
                VARIANT element;
                VariantInit(&element);
                if (FAILED(SafeArrayGetElement(v.parray, index, &element)))
                    m_excel->faults.push_back("Value: an element cannot be read");
                const std::pair<int, int> cell{m_first.first + int(c - colLow), m_first.second + int(r - rowLow)};
                m_excel->cells[cell] = scalar(element);
                if (element.vt == VT_BSTR) {
                    const auto format = m_excel->formats.find(cell);
                    m_excel->textFormats[cell] = format == m_excel->formats.end() ? "" : format->second;
                }
                VariantClear(&element);
            }
    }

    void storeFormat(const VARIANT &v)
    {
        if (v.vt != VT_BSTR) {
            m_excel->faults.push_back("NumberFormat: not a string");
            return;
        }
        for (int c = m_first.first; c <= m_last.first; ++c)
            for (int r = m_first.second; r <= m_last.second; ++r)
                m_excel->formats[{c, r}] = narrow(v.bstrVal);
    }

    void answer(const MemberSpec &spec, const DISPPARAMS &params, VARIANT &result)
    {
        Recorder *object = nullptr;
        if (spec.id == 0x7001) {
            result.vt = VT_I4;
            result.lVal = m_excel->hwnd;
            return;
        }
        switch (spec.id) {
        case 0x23C: object = m_excel->make(Kind::Workbooks); break;
        case 0xB5:
        case 0x134: object = m_excel->make(Kind::Workbook); break;
        case 0x133: object = m_excel->make(m_excel->chartSheet ? Kind::Chart : Kind::Worksheet); break;
        case 0x92: object = m_excel->make(Kind::Font); break;
        case 0xC5:
            if (params.rgvarg[0].vt != VT_BSTR || params.rgvarg[1].vt != VT_BSTR)
                return;
            object = m_excel->make(Kind::Range, cellOf(narrow(params.rgvarg[1].bstrVal)),
                                   cellOf(narrow(params.rgvarg[0].bstrVal)));
            break;
        default: return;
        }
        object->AddRef();  // the caller's, through the variant
        result.vt = VT_DISPATCH;
        result.pdispVal = object;
    }

    Excel *m_excel;
    Kind m_kind;
    std::pair<int, int> m_first, m_last;  // a range's corners
    long m_refs = 0;
};

Recorder *Excel::make(Kind kind, std::pair<int, int> first, std::pair<int, int> last)
{
    objects.push_back(std::make_unique<Recorder>(this, kind, first, last));
    return objects.back().get();
}

// COM for the test's thread, as the program's window thread has it.
class ExcelDispatch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }

    // The application object, with the test's own reference.
    Recorder *application()
    {
        Recorder *app = excel.make(Kind::Application);
        app->AddRef();
        return app;
    }

    // Every object but the application (whose one reference is the test's) is back at zero.
    void expectAllReleased(Recorder *app)
    {
        for (const auto &object : excel.objects)
            EXPECT_EQ(object->references(), object.get() == app ? 1 : 0) << kindName(object->kind());
        EXPECT_EQ(excel.faults, std::vector<std::string>{});
    }

    Excel excel;
};

// A grid of three columns (text, integer, currency) and two data rows, sent as the export sends it:
// font and widths over the block, then the header, then each column in one write, the text column
// formatted as text first.
void exportSample(ExcelApplication &app)
{
    app.setVisible(true);
    auto sheet = app.Workbooks()->Add()->ActiveSheet();
    sheet->Range(u"A1", u"C3")->Font()->setName(u"ＭＳ ゴシック");
    const std::int32_t widths[] = {6, 1, 5};
    const char16_t *columns[] = {u"A", u"B", u"C"};
    for (int c = 0; c < 3; ++c)
        sheet->Range(std::u16string(columns[c]) + u"1", std::u16string(columns[c]) + u"3")->setColumnWidth(widths[c]);

    TextArray header;
    header.resize(1, 3);
    header.at(0, 0) = u"Tree 1";
    header.at(0, 1) = u"";
    header.at(0, 2) = u"金額";
    sheet->Range(u"A1", u"C1")->setValue(header);

    TextArray texts;
    texts.resize(2, 1);
    texts.at(0, 0) = u" 本日 ";
    texts.at(1, 0) = u"";
    auto names = sheet->Range(u"A2", u"A3");
    names->setNumberFormat(u"@");
    names->setValue(texts);

    Int32Array integers;
    integers.resize(2, 1);
    integers.at(0, 0) = 42;
    integers.at(1, 0) = -2147483647 - 1;
    sheet->Range(u"B2", u"B3")->setValue(integers);

    CurrencyArray amounts;
    amounts.resize(2, 1);
    amounts.at(0, 0) = Currency{125000};
    amounts.at(1, 0) = Currency{-312};
    sheet->Range(u"C2", u"C3")->setValue(amounts);
}

const std::vector<std::string> kSampleCalls = {
    "Application.Visible put BOOL:true",
    "Application.Workbooks get",
    "Workbooks.Add call",
    "Workbook.ActiveSheet get",
    "Worksheet.Range get BSTR:A1, BSTR:C3",
    "Range.Font get",
    "Font.Name put BSTR:ＭＳ ゴシック",
    "Worksheet.Range get BSTR:A1, BSTR:A3",
    "Range.ColumnWidth put I4:6",
    "Worksheet.Range get BSTR:B1, BSTR:B3",
    "Range.ColumnWidth put I4:1",
    "Worksheet.Range get BSTR:C1, BSTR:C3",
    "Range.ColumnWidth put I4:5",
    "Worksheet.Range get BSTR:A1, BSTR:C1",
    "Range.Value put ARRAY[0..0],[0..2]",
    "Worksheet.Range get BSTR:A2, BSTR:A3",
    "Range.NumberFormat put BSTR:@",
    "Range.Value put ARRAY[0..1],[0..0]",
    "Worksheet.Range get BSTR:B2, BSTR:B3",
    "Range.Value put ARRAY[0..1],[0..0]",
    "Worksheet.Range get BSTR:C2, BSTR:C3",
    "Range.Value put ARRAY[0..1],[0..0]",
};

}  // namespace

TEST_F(ExcelDispatch, ExportMakesExcelsCallsInOrderAndGivesEveryReferenceBack)
{
    Recorder *app = application();
    {
        auto wrapped = excelApplicationFromDispatch(app);
        exportSample(*wrapped);
        wrapped->Disconnect();
        // Disconnect lets go of Excel at once, even while our object lives on, and never quits it.
        expectAllReleased(app);
        EXPECT_THROW(wrapped->Workbooks(), ExcelError);
    }
    EXPECT_EQ(excel.calls, kSampleCalls);
    // Each name is looked up once per connection, by the object it belongs to.
    const std::vector<std::string> names = {
        "Application.Visible", "Application.Workbooks", "Workbooks.Add",     "Workbook.ActiveSheet",
        "Worksheet.Range",     "Range.Font",            "Font.Name",         "Range.ColumnWidth",
        "Range.Value",         "Range.NumberFormat",
    };
    EXPECT_EQ(excel.names, names);

    const std::map<std::pair<int, int>, std::string> cells = {
        {{1, 1}, "BSTR:Tree 1"}, {{2, 1}, "BSTR:"},      {{3, 1}, "BSTR:金額"},
        {{1, 2}, "BSTR: 本日 "}, {{1, 3}, "BSTR:"},      {{2, 2}, "I4:42"},
        {{2, 3}, "I4:-2147483648"}, {{3, 2}, "CY:125000"}, {{3, 3}, "CY:-312"},
    };
    EXPECT_EQ(excel.cells, cells);
    // The names were formatted as text before they came, so Excel keeps them as they are; the
    // header keeps the general format.
    const std::map<std::pair<int, int>, std::string> textFormats = {
        {{1, 1}, ""}, {{2, 1}, ""}, {{3, 1}, ""}, {{1, 2}, "@"}, {{1, 3}, "@"},
    };
    EXPECT_EQ(excel.textFormats, textFormats);
    EXPECT_EQ(app->references(), 1);
}

// A block of several rows and columns lands cell for cell, never transposed, with texts kept whole
// (a surrogate pair and an embedded U+0000 included).
TEST_F(ExcelDispatch, ValueArrayKeepsRowsColumnsAndWholeTexts)
{
    Recorder *app = application();
    {
        auto wrapped = excelApplicationFromDispatch(app);
        auto range = wrapped->Workbooks()->Add()->ActiveSheet()->Range(u"B2", u"D3");
        TextArray block;
        block.resize(2, 3);
        const std::u16string withNul(u"a\0b", 3);
        const std::u16string texts[2][3] = {{u"r0c0", u"r0c1", u"𠮷"}, {u"r1c0", withNul, u"r1c2"}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                block.at(r, c) = texts[r][c];
        range->setValue(block);

        TextArray wrongShape;
        wrongShape.resize(2, 3);
        wrongShape.items.pop_back();
        EXPECT_THROW(range->setValue(wrongShape), ExcelError);
        wrapped->Disconnect();
    }
    EXPECT_EQ(excel.calls.back(), "Range.Value put ARRAY[0..1],[0..2]");
    const std::map<std::pair<int, int>, std::string> cells = {
        {{2, 2}, "BSTR:r0c0"}, {{3, 2}, "BSTR:r0c1"},                {{4, 2}, "BSTR:𠮷"},
        {{2, 3}, "BSTR:r1c0"}, {{3, 3}, std::string("BSTR:a\0b", 8)}, {{4, 3}, "BSTR:r1c2"},
    };
    EXPECT_EQ(excel.cells, cells);
    expectAllReleased(app);
}

// Excel refusing any one of the export's calls ends it with ExcelError carrying Excel's own words;
// every object obtained up to then is released, and Disconnect gives back the application.
TEST_F(ExcelDispatch, RefusalAtEveryCallIsAnErrorAndReleasesEverything)
{
    for (int failAt = 0; failAt < int(kSampleCalls.size()); ++failAt) {
        SCOPED_TRACE("Excel refuses " + kSampleCalls[failAt]);
        excel = Excel{};
        excel.failAtCall = failAt;
        Recorder *app = application();
        {
            auto wrapped = excelApplicationFromDispatch(app);
            try {
                exportSample(*wrapped);
                ADD_FAILURE() << "no error";
            } catch (const ExcelError &e) {
                EXPECT_NE(std::string(e.what()).find("このコマンドは実行できません。"), std::string::npos) << e.what();
            }
            wrapped->Disconnect();
            expectAllReleased(app);
        }
        EXPECT_EQ(excel.calls.size(), std::size_t(failAt + 1));
    }
}

// A column is as wide as its first row's text, and Excel takes no width above 255: a folder name
// of 252 characters or more (a long folder marker, a name of up to 255 UTF-16 units with its
// prefix) is set at Excel's widest, never refused, so the grid still goes in.
TEST_F(ExcelDispatch, WidthsFromLongNamesAreSetAtExcelsWidest)
{
    Recorder *app = application();
    const struct {
        std::size_t nameLength;
        const char *sent;
    } cases[] = {
        {251, "I4:251"}, {252, "I4:252"}, {255, "I4:255"}, {256, "I4:255"}, {300, "I4:255"}, {32767, "I4:255"},
    };
    {
        auto wrapped = excelApplicationFromDispatch(app);
        auto sheet = wrapped->Workbooks()->Add()->ActiveSheet();
        for (const auto &c : cases) {
            const std::u16string name(c.nameLength, u'フ');
            excel.calls.clear();
            EXPECT_NO_THROW(sheet->Range(u"B1", u"B3")->setColumnWidth(std::int32_t(name.size()))) << c.nameLength;
            EXPECT_EQ(excel.calls.back(), std::string("Range.ColumnWidth put ") + c.sent) << c.nameLength;
        }
        wrapped->Disconnect();
    }
    expectAllReleased(app);
}

// A busy Excel (a cell being edited, a dialog open) that is still busy when the wait ends fails
// the export with a cause of its own, at whichever call it is met and also when a name is looked
// up; everything obtained is released.
TEST_F(ExcelDispatch, ExcelStillBusyIsACauseOfItsOwn)
{
    for (int busyAt = -1; busyAt < int(kSampleCalls.size()); ++busyAt) {
        SCOPED_TRACE(busyAt < 0 ? std::string("Excel busy at the first name") : "Excel busy at " + kSampleCalls[busyAt]);
        excel = Excel{};
        excel.busyNames = busyAt < 0;
        excel.busyFromCall = busyAt;
        Recorder *app = application();
        {
            auto wrapped = excelApplicationFromDispatch(app);
            try {
                exportSample(*wrapped);
                ADD_FAILURE() << "no error";
            } catch (const FileError &e) {
                EXPECT_EQ(e.op(), FileOp::HandOver);
                EXPECT_EQ(e.file(), std::filesystem::path(L"Excel"));
                EXPECT_EQ(e.cause(), kProgramBusy) << e.what();
            } catch (const std::exception &e) {
                ADD_FAILURE() << "not told as busy: " << e.what();
            }
            wrapped->Disconnect();
            expectAllReleased(app);
        }
        EXPECT_EQ(excel.calls.size(), std::size_t(busyAt + 1));
    }
}

// Once the grid is in, Excel's window is asked for and brought to the front: after every value.
// Excel refusing that, or being busy then, costs nothing but the window staying where it is.
TEST_F(ExcelDispatch, ExcelsWindowComesToTheFrontAfterTheGrid)
{
    // A window of this process stands in for Excel's; where there is no display to make one on
    // (wine without X), Excel answers with no window and the order is checked all the same.
    const HWND window = CreateWindowExW(0, L"STATIC", L"Excel", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
    const struct {
        const char *how;
        bool refuses;
        bool busy;
    } cases[] = {{"Excel answers", false, false}, {"Excel refuses", true, false}, {"Excel is busy", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        excel = Excel{};
        excel.hwnd = LONG(reinterpret_cast<INT_PTR>(window));
        if (c.refuses)
            excel.failAtCall = int(kSampleCalls.size());
        if (c.busy)
            excel.busyFromCall = int(kSampleCalls.size());
        Recorder *app = application();
        {
            auto wrapped = excelApplicationFromDispatch(app);
            exportSample(*wrapped);
            EXPECT_NO_THROW(wrapped->bringToFront());
            wrapped->Disconnect();
            expectAllReleased(app);
        }
        std::vector<std::string> expected = kSampleCalls;
        expected.push_back("Application.Hwnd get");
        EXPECT_EQ(excel.calls, expected);
    }
    if (window)
        DestroyWindow(window);
}

TEST_F(ExcelDispatch, ChartAsActiveSheetOrUnknownNameIsAnError)
{
    Recorder *app = application();
    {
        excel.chartSheet = true;
        auto wrapped = excelApplicationFromDispatch(app);
        auto book = wrapped->Workbooks()->Add();
        try {
            book->ActiveSheet();
            ADD_FAILURE() << "a chart sheet was taken for a worksheet";
        } catch (const ExcelError &e) {
            EXPECT_NE(std::string(e.what()).find("not a worksheet"), std::string::npos) << e.what();
        }
    }
    expectAllReleased(app);

    // An object that does not know a name: the lookup fails before anything is invoked.
    Recorder *font = excel.make(Kind::Font);
    font->AddRef();
    {
        auto wrapped = excelApplicationFromDispatch(font);
        const auto calls = excel.calls.size();
        EXPECT_THROW(wrapped->setVisible(true), ExcelError);
        EXPECT_EQ(excel.calls.size(), calls);
    }
    EXPECT_EQ(font->references(), 1);
    EXPECT_THROW(excelApplicationFromDispatch(nullptr), ExcelError);
}

namespace {

// A message filter the program had in place before a connection: it must be back afterwards.
class EarlierFilter final : public StackObject<IMessageFilter> {
public:
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override
    {
        return SERVERCALL_ISHANDLED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return DWORD(-1); }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

// The filter registered on this thread now, left in place.
IMessageFilter *currentFilter()
{
    IMessageFilter *current = nullptr;
    CoRegisterMessageFilter(nullptr, &current);
    CoRegisterMessageFilter(current, nullptr);
    if (current)
        current->Release();  // the registration keeps its own
    return current;
}

}  // namespace

// While a connection lives, a call that Excel turns away as busy is offered again for a bounded
// time; a call it rejects outright is not. At the end the filter from before is back in place.
TEST_F(ExcelDispatch, BusyExcelIsWaitedForWhileTheConnectionLives)
{
    EarlierFilter earlier;
    IMessageFilter *original = nullptr;
    ASSERT_EQ(CoRegisterMessageFilter(&earlier, &original), S_OK);
    Recorder *app = application();
    {
        auto wrapped = excelApplicationFromDispatch(app);
        IMessageFilter *busy = currentFilter();
        ASSERT_NE(busy, nullptr);
        ASSERT_NE(busy, &earlier);

        const struct {
            DWORD elapsed;
            DWORD rejectType;
            DWORD answer;
        } cases[] = {
            {0, SERVERCALL_RETRYLATER, kExcelBusyRetryMs},
            {kExcelBusyWaitMs - 1, SERVERCALL_RETRYLATER, kExcelBusyRetryMs},
            {kExcelBusyWaitMs, SERVERCALL_RETRYLATER, DWORD(-1)},
            {0xFFFFFFFF, SERVERCALL_RETRYLATER, DWORD(-1)},
            {0, SERVERCALL_REJECTED, DWORD(-1)},
        };
        for (const auto &c : cases)
            EXPECT_EQ(busy->RetryRejectedCall(nullptr, c.elapsed, c.rejectType), c.answer)
                << c.elapsed << " ms, reject type " << c.rejectType;
        EXPECT_EQ(busy->HandleInComingCall(CALLTYPE_TOPLEVEL, nullptr, 0, nullptr), DWORD(SERVERCALL_ISHANDLED));
        EXPECT_EQ(busy->MessagePending(nullptr, 0, PENDINGTYPE_TOPLEVEL), DWORD(PENDINGMSG_WAITDEFPROCESS));

        // Objects of the connection outlive the application's Disconnect, and so does the filter.
        auto book = wrapped->Workbooks()->Add();
        wrapped->Disconnect();
        EXPECT_EQ(currentFilter(), busy);
    }
    EXPECT_EQ(currentFilter(), &earlier);
    IMessageFilter *last = nullptr;
    ASSERT_EQ(CoRegisterMessageFilter(original, &last), S_OK);
    EXPECT_EQ(last, &earlier);
    if (last)
        last->Release();
    EXPECT_EQ(earlier.refs, 0);
    expectAllReleased(app);
}

// A thread of the multithreaded apartment has no message filter: the connection works without one.
TEST(ExcelDispatchMultithreaded, ConnectionWorksWithoutAFilter)
{
    std::string outcome;
    std::thread worker([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            outcome = "no COM";
            return;
        }
        EXPECT_EQ(CoRegisterMessageFilter(nullptr, nullptr), CO_E_NOT_SUPPORTED);
        Excel excel;
        Recorder *app = excel.make(Kind::Application);
        app->AddRef();
        try {
            auto wrapped = excelApplicationFromDispatch(app);
            wrapped->setVisible(true);
            wrapped->Disconnect();
            outcome = excel.calls == std::vector<std::string>{"Application.Visible put BOOL:true"} ? "ok" : "calls";
        } catch (const ExcelError &e) {
            outcome = e.what();
        }
        CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(outcome, "ok");
}

// Wine has no Excel: obtaining it must fail as not installed (the export then writes a file),
// not hang or crash. On a machine with Excel this would start it, so the case is left to machines
// without.
TEST_F(ExcelDispatch, NoExcelRegisteredIsToldAsSuch)
{
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromProgID(L"Excel.Application", &clsid)))
        GTEST_SKIP() << "Excel is installed here";
    try {
        obtainExcelApplication(L"Excel.Application");
        ADD_FAILURE() << "an application without Excel";
    } catch (const ExcelNotRegistered &e) {
        EXPECT_NE(std::string(e.what()).find("Excel.Application is not registered"), std::string::npos) << e.what();
    }
}

namespace {

// Hands out new application objects of its own Excel, as a started Excel would.
class Factory final : public StackObject<IClassFactory> {
public:
    explicit Factory(Excel *excel) : m_excel(excel) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return m_excel->make(Kind::Application)->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Excel *m_excel;
};

constexpr wchar_t kTestProgId[] = L"Quillmark.TestExcel";
constexpr CLSID kTestClsid = {0xc80beae0, 0x769d, 0x494b, {0x85, 0x29, 0xae, 0x28, 0x99, 0xf2, 0x39, 0xaf}};

// A ProgID of our own, removed again at the end: in the user's classes, or where this system looks
// for classes when it does not merge the user's in (wine's classes root is the machine's).
class TestProgId {
public:
    TestProgId()
    {
        wchar_t clsid[64];
        StringFromGUID2(kTestClsid, clsid, 64);
        const struct {
            HKEY root;
            const wchar_t *key;
        } places[] = {{HKEY_CURRENT_USER, L"Software\\Classes\\Quillmark.TestExcel"},
                      {HKEY_CLASSES_ROOT, L"Quillmark.TestExcel"}};
        for (const auto &place : places) {
            HKEY key = nullptr;
            const std::wstring clsidKey = std::wstring(place.key) + L"\\CLSID";
            if (RegCreateKeyExW(place.root, clsidKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
                != ERROR_SUCCESS)
                continue;
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(clsid),
                           DWORD((wcslen(clsid) + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
            m_made.push_back({place.root, place.key});
            CLSID found{};
            if (SUCCEEDED(CLSIDFromProgID(kTestProgId, &found)) && IsEqualCLSID(found, kTestClsid))
                return;
        }
    }
    ~TestProgId()
    {
        for (const auto &[root, key] : m_made)
            RegDeleteTreeW(root, key.c_str());
    }

private:
    std::vector<std::pair<HKEY, std::wstring>> m_made;
};

}  // namespace

// Without a running instance a new one is made; the one registered as active is taken.
TEST_F(ExcelDispatch, NewInstanceIsStartedElseTheRunningOneIsTaken)
{
    const TestProgId progId;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kTestProgId, &clsid)) || !IsEqualCLSID(clsid, kTestClsid))
        GTEST_SKIP() << "no place in the registry to register a test ProgID";

    // Registrations end with the scope, also when an assertion leaves it early.
    struct Registration {
        DWORD cookie = 0;
        HRESULT (*revoke)(DWORD) = nullptr;
        ~Registration()
        {
            if (cookie)
                revoke(cookie);
        }
    };
    Excel started;
    Factory factory(&started);
    Registration classObject{0, CoRevokeClassObject};
    ASSERT_EQ(CoRegisterClassObject(kTestClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &classObject.cookie),
              S_OK);
    auto obtainAndShow = [] {
        auto wrapped = obtainExcelApplication(kTestProgId);
        wrapped->setVisible(true);
        wrapped->Disconnect();
    };

    obtainAndShow();
    ASSERT_EQ(started.objects.size(), 1u);
    EXPECT_EQ(started.calls, std::vector<std::string>{"Application.Visible put BOOL:true"});
    EXPECT_EQ(started.objects[0]->references(), 0);

    Registration active{0, [](DWORD cookie) { return RevokeActiveObject(cookie, nullptr); }};
    const HRESULT registered = RegisterActiveObject(application(), kTestClsid, ACTIVEOBJECT_STRONG, &active.cookie);
    if (registered == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE))
        GTEST_SKIP() << "the running object table needs the RpcSs service, which does not run here";
    ASSERT_EQ(registered, S_OK);
    obtainAndShow();
    EXPECT_EQ(excel.calls, std::vector<std::string>{"Application.Visible put BOOL:true"});
    EXPECT_EQ(started.objects.size(), 1u);
}

// A ProgID whose class is gone (what an uninstalled Excel can leave) is Excel not installed; a
// class that is there but refuses to make the object is an error of its own, never taken for a
// missing Excel.
TEST_F(ExcelDispatch, AMissingClassIsNotInstalledARefusingOneIsAnError)
{
    const TestProgId progId;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(kTestProgId, &clsid)) || !IsEqualCLSID(clsid, kTestClsid))
        GTEST_SKIP() << "no place in the registry to register a test ProgID";
    EXPECT_THROW(obtainExcelApplication(kTestProgId), ExcelNotRegistered);

    struct Refusing final : IClassFactory {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
        {
            *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory) ? this : nullptr;
            return *out ? S_OK : E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *, REFIID, void **out) override
        {
            *out = nullptr;
            return E_ACCESSDENIED;
        }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    } refusing;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTestClsid, &refusing, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    try {
        obtainExcelApplication(kTestProgId);
        ADD_FAILURE() << "an application from a refusing class";
    } catch (const ExcelNotRegistered &e) {
        ADD_FAILURE() << "a refusal taken for a missing Excel: " << e.what();
    } catch (const ExcelError &) {
    }
    CoRevokeClassObject(cookie);
}
