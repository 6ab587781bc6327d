// Quillmark — the export on Windows without Excel: the workbook written as an .xlsx file and
// opened with the program associated with .xlsx (a recording stand-in, registered by the tests),
// and the clean-up of old files, which never removes a workbook the user saved.
#include "WinTestFiles.h"

#include "handoff/ExcelDispatch.h"
#include "os/FileError.h"
#include "handoff/SpreadsheetApp.h"
#include "os/UserDirs.h"
#include "workbook/XlsxBook.h"

#include <windows.h>

#include <shlwapi.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qm::platform;
using qm::wintest::TempDir;
namespace fs = std::filesystem;

namespace {

bool excelInstalled()
{
    CLSID clsid;
    return SUCCEEDED(CLSIDFromProgID(L"Excel.Application", &clsid));
}

bool xlsxAssociated()
{
    DWORD size = 0;
    const HRESULT hr = AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN, ASSOCSTR_COMMAND, L".xlsx", L"open", nullptr, &size);
    return (hr == S_OK || hr == S_FALSE) && size > 1;
}

void setDefault(HKEY root, const std::wstring &key, const std::wstring &value)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
}

// .xlsx opened by this command while it lives: in the user's classes, or where this system looks
// for classes when it does not merge the user's in (wine's classes root is the machine's). Only
// made where nothing opens .xlsx yet, and removed at the end.
class XlsxAssociation {
public:
    explicit XlsxAssociation(const std::wstring &command)
    {
        const struct {
            HKEY root;
            const wchar_t *classes;
        } places[] = {{HKEY_CURRENT_USER, L"Software\\Classes\\"}, {HKEY_CLASSES_ROOT, L""}};
        for (const auto &place : places) {
            const std::wstring type = std::wstring(place.classes) + L".xlsx";
            const std::wstring progId = std::wstring(place.classes) + L"Quillmark.TestWorkbook";
            m_made.push_back({place.root, type});
            m_made.push_back({place.root, progId});
            setDefault(place.root, type, L"Quillmark.TestWorkbook");
            setDefault(place.root, progId + L"\\shell\\open\\command", command);
            if (xlsxAssociated())
                return;
        }
    }
    ~XlsxAssociation()
    {
        for (const auto &[root, key] : m_made)
            RegDeleteTreeW(root, key.c_str());
    }
    XlsxAssociation(const XlsxAssociation &) = delete;
    XlsxAssociation &operator=(const XlsxAssociation &) = delete;

private:
    std::vector<std::pair<HKEY, std::wstring>> m_made;
};

// The stand-in program, built beside this test.
fs::path recorderProgram()
{
    return executableDir() / L"open_recorder.exe";
}

std::wstring quoted(const fs::path &path)
{
    return L"\"" + path.wstring() + L"\"";
}

// The recorder's first line, once it is there (it runs on its own after the hand-off).
std::string waitForRecord(const fs::path &record)
{
    for (int i = 0; i < 1500; ++i) {
        const std::string text = qm::wintest::readBytes(record);
        if (const auto end = text.find('\n'); end != std::string::npos)
            return text.substr(0, end);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "<no record>";
}

std::string utf8(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// One part of a workbook file, read with libzip; empty when it cannot be read.
std::string workbookPart(const fs::path &file, const char *part)
{
    int error = 0;
    zip_t *zip = zip_open(utf8(file).c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return {};
    std::string bytes;
    if (zip_file_t *entry = zip_fopen(zip, part, 0)) {
        char chunk[4096];
        zip_int64_t got;
        while ((got = zip_fread(entry, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, std::size_t(got));
        zip_fclose(entry);
    }
    zip_discard(zip);
    return bytes;
}

// One export of one text cell through the automation interface, as the program makes it.
void exportText(ExcelApplication &app, std::u16string_view text)
{
    app.setVisible(true);
    auto sheet = app.Workbooks()->Add()->ActiveSheet();
    TextArray cell;
    cell.resize(1, 1);
    cell.at(0, 0) = text;
    sheet->Range(u"A1", u"A1")->setValue(cell);
    app.Disconnect();
}

fs::path onlyFile(const std::vector<fs::path> &written)
{
    return written.size() == 1 ? written.front() : fs::path();
}

// A workbook written into the folder without a hand-off.
fs::path exportInto(const fs::path &folder, std::time_t now = 0)
{
    std::vector<fs::path> written;
    const auto app = obtainSpreadsheetApplication({folder, false, &written, now});
    exportText(*app, u"x");
    return onlyFile(written);
}

void makeTwoDaysOld(const fs::path &file)
{
    const HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << file.string();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
    ticks.QuadPart -= 2ULL * 86400 * 10000000;
    const FILETIME then{ticks.LowPart, ticks.HighPart};
    SetFileTime(h, nullptr, &then, &then);
    CloseHandle(h);
}

// Where this machine has Excel or a program for .xlsx, the tests would start it or change it.
#define SKIP_UNLESS_NOTHING_OPENS_XLSX()                                          \
    if (excelInstalled())                                                         \
        GTEST_SKIP() << "Excel is installed here";                                \
    if (xlsxAssociated())                                                         \
        GTEST_SKIP() << "a program opens .xlsx files here; the test would change that"

}  // namespace

TEST(NoExcel, TheWorkbookReachesTheProgramAssociatedWithXlsx)
{
    SKIP_UNLESS_NOTHING_OPENS_XLSX();
    TempDir dir;
    const XlsxAssociation association(quoted(recorderProgram()) + L" " + quoted(dir / L"record.txt") + L" \"%1\"");
    ASSERT_TRUE(xlsxAssociated());

    std::vector<fs::path> written;
    const auto app = obtainSpreadsheetApplication({dir / L"Quillmk", true, &written});
    exportText(*app, u"フォルダ");
    const fs::path file = onlyFile(written);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path(), dir / L"Quillmk");

    EXPECT_EQ(waitForRecord(dir / L"record.txt"), utf8(file) + "\topened");
    EXPECT_NO_THROW(verifyWorkbookFile(file));
    EXPECT_NE(workbookPart(file, "xl/worksheets/sheet1.xml").find("<t>フォルダ</t>"), std::string::npos);
}

// Nothing to open it with: the export fails before anything is written, with a cause of our own
// (shown in Japanese like every other) that names Excel, not an English text.
TEST(NoExcel, NoProgramForXlsxIsAnErrorAndWritesNothing)
{
    SKIP_UNLESS_NOTHING_OPENS_XLSX();
    TempDir dir;
    try {
        obtainSpreadsheetApplication({dir / L"Quillmk", true, nullptr});
        ADD_FAILURE() << "an application with nothing to open its workbooks";
    } catch (const ExcelNotRegistered &) {
        ADD_FAILURE() << "told as Excel alone missing";
    } catch (const FileError &e) {
        EXPECT_EQ(e.op(), FileOp::Start);
        EXPECT_EQ(e.file(), fs::path(L"Excel"));
        EXPECT_EQ(e.cause(), kNoSpreadsheetProgram) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / L"Quillmk"));
}

// The associated program cannot be started: the export fails after the file was written whole,
// and that file is known as ours, so the clean-up removes it a day later.
TEST(NoExcel, AProgramThatCannotStartFailsAndItsFileGoesLater)
{
    SKIP_UNLESS_NOTHING_OPENS_XLSX();
    TempDir dir;
    const XlsxAssociation association(quoted(dir / L"missing" / L"program.exe") + L" \"%1\"");
    std::vector<fs::path> written;
    const auto app = obtainSpreadsheetApplication({dir / L"Quillmk", true, &written});
    try {
        exportText(*app, u"x");
        ADD_FAILURE() << "the hand-off to a missing program succeeded";
    } catch (const FileError &e) {
        EXPECT_EQ(e.op(), FileOp::Start) << e.what();
    }
    const fs::path file = onlyFile(written);
    ASSERT_FALSE(file.empty());
    EXPECT_NO_THROW(verifyWorkbookFile(file));

    exportInto(dir / L"Quillmk", std::time(nullptr) + 2 * 86400);
    EXPECT_FALSE(fs::exists(file));
}

// Folders whose names the ANSI code page (Shift-JIS here) holds, and one it cannot: the workbook
// library opens files by such names, and libzip by UTF-8.
TEST(WorkbookFiles, FoldersOfAnyNameTakeTheWorkbook)
{
    for (const wchar_t *name : {L"表計算", L"Grüße😀"}) {
        TempDir dir;
        const fs::path file = exportInto(dir / name);
        ASSERT_FALSE(file.empty()) << utf8(name);
        EXPECT_EQ(file.parent_path(), dir / name);
        EXPECT_NO_THROW(verifyWorkbookFile(file)) << utf8(file);
        EXPECT_NE(workbookPart(file, "xl/worksheets/sheet1.xml").find("<t>x</t>"), std::string::npos) << utf8(file);
    }
}

// The program opens the handed-over file in place, so the user's work may be saved into it, or
// beside it under a name of the user's own. None of that goes at the next export, however old.
TEST(WorkbookFiles, WorkbooksTheUserSavedStay)
{
    TempDir dir;
    const fs::path folder = dir / L"Quillmk";
    const fs::path inPlace = exportInto(folder);
    const fs::path replaced = exportInto(folder);
    ASSERT_FALSE(inPlace.empty());
    ASSERT_FALSE(replaced.empty());
    const fs::path report = folder / L"Quillmark-my-edited-report.xlsx";
    fs::copy_file(inPlace, report);
    qm::wintest::writeBytes(inPlace, qm::wintest::readBytes(inPlace) + "saved");  // written over in place
    fs::copy_file(replaced, folder / L"save.tmp");                               // saved by replacing,
    ASSERT_TRUE(MoveFileExW((folder / L"save.tmp").c_str(), replaced.c_str(), MOVEFILE_REPLACE_EXISTING));
    for (const fs::path &file : {inPlace, replaced, report})
        makeTwoDaysOld(file);

    exportInto(folder);
    for (const fs::path &file : {inPlace, replaced, report})
        EXPECT_TRUE(fs::exists(file)) << utf8(file);
}

// A file it wrote and nobody touched goes once it is a day old.
TEST(WorkbookFiles, OldWorkbooksNobodyChangedGo)
{
    TempDir dir;
    const fs::path folder = dir / L"Quillmk";
    const fs::path first = exportInto(folder);
    const fs::path second = exportInto(folder, std::time(nullptr) + 2 * 86400);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

// A folder that is a link (a reparse point) could lead anywhere: the workbook goes to a fresh
// folder beside it, and nothing reaches the link's target.
TEST(WorkbookFiles, ALinkedFolderIsNotFollowed)
{
    TempDir dir;
    const fs::path target = dir / L"elsewhere";
    const fs::path folder = dir / L"Quillmk";
    fs::create_directory(target);
    if (!CreateSymbolicLinkW(folder.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "the link is not a reparse point here";
    const fs::path file = exportInto(folder);
    ASSERT_FALSE(file.empty());
    EXPECT_NE(file.parent_path(), folder);
    EXPECT_EQ(file.parent_path().parent_path(), dir.path());
    EXPECT_TRUE(fs::is_empty(target));
}
