// Quillmark — tests of the spreadsheet backend: real .xlsx files read back, and the hand-off to the
// spreadsheet program through stand-in programs on PATH.
#include "os/FileError.h"
#include "stores/KeyStore.h"
#include "handoff/SpreadsheetApp.h"
#include "os/Process.h"
#include "os/UserDirs.h"
#include "workbook/XlsxBook.h"
#include "workbook/XlsxCells.h"
#include "workbook/XlsxLimits.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qm::platform;
namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temp folder, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X's, so it needs a writable string and not a
        // temporary's c_str().
        std::string name = (fs::temp_directory_path() / "qm-xlsx-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = name;
    }
    ~TempDir()
    {
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

using qm::test::ScopedEnv;

// Returns what the command prints on standard output. A command that cannot start gives an empty
// string and the exit status is dropped, so a failure shows up as missing text in the caller's
// checks.
std::string run(const std::string &command)
{
    std::string out;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::string zipEntry(const fs::path &file, const std::string &entry)
{
    // unzip -p prints the bare content of one entry. The quotes allow blanks in the path; the
    // entry name goes in unquoted and must be a plain one.
    return run("unzip -p '" + file.string() + "' " + entry);
}

// A file that cannot be opened gives an empty string, which waitForRecord relies on while the
// record does not exist yet.
std::string readFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when every character is one XML 1.0 allows and the UTF-8 is well formed.
bool validXmlChars(const std::string &utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The top bits of the first byte give the length: 0xE3 >> 4 is 14, so three bytes. A stray
        // continuation byte matches no case and gives 0.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > utf8.size())
            return false;
        // Keeps the payload bits of the first byte; each further byte adds six. EF BF BD gives
        // 0xF, then 0x3FF, then 0xFFFD.
        char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Leaves out the control characters other than tab, line feed and carriage return, the
        // surrogates, and U+FFFE and U+FFFF.
        const bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF)
                        || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!ok)
            return false;
        i += len;
    }
    return true;
}

// One workbook through the automation interface.
struct Book {
    std::shared_ptr<ExcelApplication> app;
    std::shared_ptr<ExcelWorksheet> sheet;

    // Obtaining the application can already throw, when a hand-off is wanted and no program is
    // found. Book does not call Disconnect itself; the test does so when the workbook is to be
    // written.
    explicit Book(const SpreadsheetOptions &options) : app(obtainSpreadsheetApplication(options))
    {
        app->setVisible(true);
        sheet = app->Workbooks()->Add()->ActiveSheet();
    }
    // Values run row by row: for A1 to B3 they are a1, b1, a2, b2, a3, b3. There must be no more
    // of them than rows times cols, as the array is filled by index without a check.
    void texts(std::u16string_view first, std::u16string_view last, int rows, int cols,
               const std::vector<std::u16string> &values)
    {
        TextArray a;
        a.resize(rows, cols);
        for (std::size_t i = 0; i < values.size(); ++i)
            a.items[i] = values[i];
        sheet->Range(first, last)->setValue(a);
    }
};

fs::path onlyFile(const std::vector<fs::path> &written)
{
    // Any count other than one gives an empty path, so the caller's check for an empty path also
    // catches a missing or an extra file.
    return written.size() == 1 ? written.front() : fs::path();
}

}  // namespace

TEST(XlsxBook, RangeNames)
{
    // The rectangle is left, top, right, bottom, counted from zero with both ends included.
    EXPECT_EQ(rangeBetween(u"A1", u"C10"), (CellRect{0, 0, 2, 9}));
    // Dollar signs and case do not matter, and the corners are put in order. IV is 9 * 26 + 22 =
    // 256, so its index is 255.
    EXPECT_EQ(rangeBetween(u"$iv$12", u"b2"), (CellRect{1, 1, 255, 11}));
    // The last cell of the sheet: XFD is 24 * 676 + 6 * 26 + 4 = 16384, index 16383. XFE1 and
    // A1048577 below lie one step beyond it.
    EXPECT_EQ(rangeBetween(u"XFD1048576", u"XFD1048576"), (CellRect{16383, 1048575, 16383, 1048575}));
    const char16_t *bad[] = {u"", u"A", u"1", u"A0", u"XFE1", u"A1048577", u"AAAA1", u"A1B", u"A-1", u"A 1",
                             u"A99999999999999999999"};
    for (std::size_t i = 0; i < std::size(bad); ++i)
        EXPECT_THROW(rangeBetween(bad[i], u"A1"), ExcelError) << "case " << i;
}

TEST(XlsxBook, TextsBecomeValidXmlThatReadsBackTheSame)
{
    // The format writes a character XML cannot carry as _xHHHH_. Text that already looks like such
    // an escape gets its first underscore escaped, or it would be decoded on reading; _x41_ has
    // too few digits and stays. A carriage return is escaped too, because XML parsers turn a bare
    // one into a line feed.
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"plain", "plain"},
        {u"ＭＳ ゴシック😀", "ＭＳ ゴシック😀"},
        {u"tab\tline\n", "tab\tline\n"},
        {std::u16string(u"nul") + char16_t(0) + u"end", "nul_x0000_end"},
        {u"\x01\x1f\r", "_x0001__x001F__x000D_"},
        {u"_x0041_ stays", "_x005F_x0041_ stays"},
        {u"_x41_ and _xZZZZ_", "_x41_ and _xZZZZ_"},
        {std::u16string(1, char16_t(0xD800)) + u"a", "\xEF\xBF\xBD" "a"},       // lone high surrogate
        {u"a" + std::u16string(1, char16_t(0xDC00)), "a\xEF\xBF\xBD"},          // lone low surrogate
        {std::u16string(1, char16_t(0xFFFE)) + char16_t(0xFFFF), "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(xlsxText(c.in), c.out);
        EXPECT_TRUE(validXmlChars(xlsxText(c.in))) << c.out;
    }
}

TEST(SpreadsheetApp, WritesFontWidthsTextsAndNumbers)
{
    TempDir dir;
    std::vector<fs::path> written;
    {
        // The false switches off the hand-off, so no program is needed on PATH; the path of the
        // file comes back through written.
        Book book({dir.path(), false, &written});
        // The font covers all twelve cells, so even those without a value need an entry in the
        // sheet.
        book.sheet->Range(u"A1", u"C4")->Font()->setName(u"ＭＳ ゴシック");
        book.sheet->Range(u"A1", u"A4")->setColumnWidth(3);
        book.sheet->Range(u"B1", u"B4")->setColumnWidth(0);
        book.sheet->Range(u"C1", u"C4")->setColumnWidth(300);
        book.texts(u"A1", u"C1", 1, 3, {u"Tree 1", u" a ", u"_x0041_"});
        Int32Array ints;
        ints.resize(3, 1);
        ints.items = {42, -7, 0};
        book.sheet->Range(u"A2", u"A4")->setValue(ints);
        CurrencyArray money;
        money.resize(2, 1);
        // Currency counts ten-thousandths: 312 is 0.0312 and -125000 is -12.5.
        money.items = {Currency{312}, Currency{-125000}};
        book.sheet->Range(u"B2", u"B3")->setValue(money);
        // C2:C4 and B4 get no value: they still carry the font.
        book.app->Disconnect();
    }
    const fs::path file = onlyFile(written);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path(), dir.path());

    const std::string styles = zipEntry(file, "xl/styles.xml");
    EXPECT_NE(styles.find("<name val=\"ＭＳ ゴシック\"/>"), std::string::npos) << styles;
    EXPECT_NE(styles.find("formatCode=\"0.0000\""), std::string::npos) << styles;

    const std::string sheet = zipEntry(file, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(validXmlChars(sheet));
    // Widths in characters as the spreadsheet stores them (the cell padding added); 0 hides the
    // column; the format's maximum is 255.
    EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"3.7"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<col min=\"2\" max=\"2\" width=\"0\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<col min=\"3\" max=\"3\" width=\"255.7"), std::string::npos) << sheet;
    // Style 1 carries just the font; style 2, checked below on the currency cells, adds the format
    // with four decimals.
    EXPECT_NE(sheet.find("<c r=\"A2\" s=\"1\"><v>42</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"A3\" s=\"1\"><v>-7</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"B2\" s=\"2\"><v>0.0312</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"B3\" s=\"2\"><v>-12.5</v>"), std::string::npos) << sheet;
    // Without xml:space a reader may drop the blanks at the ends.
    EXPECT_NE(sheet.find("<t xml:space=\"preserve\"> a </t>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<t>_x005F_x0041_</t>"), std::string::npos) << sheet;
    for (const char *blank : {"<c r=\"B4\" s=\"1\"/>", "<c r=\"C2\" s=\"1\"/>", "<c r=\"C4\" s=\"1\"/>"})
        EXPECT_NE(sheet.find(blank), std::string::npos) << blank << '\n' << sheet;
    // No cell is written in column D, to the right of the ranges used.
    EXPECT_EQ(sheet.find("r=\"D"), std::string::npos);

    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The workbook can be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SpreadsheetApp, LaterWritesReplaceEarlierOnes)
{
    TempDir dir;
    std::vector<fs::path> written;
    Book book({dir.path(), false, &written});
    book.texts(u"A1", u"B3", 3, 2, {u"a1", u"b1", u"a2", u"b2", u"a3", u"b3"});
    Int32Array ints;
    ints.resize(1, 2);
    ints.items = {5, 6};
    // Covers the middle row only, so the rows above and below must keep their texts.
    book.sheet->Range(u"A2", u"B2")->setValue(ints);
    book.app->Disconnect();
    const std::string sheet = zipEntry(onlyFile(written), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<c r=\"A1\" t=\"inlineStr\"><is><t>a1</t>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"A2\"><v>5</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"B2\"><v>6</v>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<t>b3</t>"), std::string::npos) << sheet;
    // The search is case-sensitive: it looks for the old text a2 and does not hit the cell
    // reference A2.
    EXPECT_EQ(sheet.find("a2"), std::string::npos) << sheet;
}

TEST(SpreadsheetApp, RefusesWhatACellOrRangeCannotTake)
{
    TempDir dir;
    Book book({dir.path(), false, nullptr});
    EXPECT_THROW(book.sheet->Range(u"A0", u"B2"), ExcelError);
    EXPECT_THROW(book.sheet->Range(u"A1", u"A2")->setColumnWidth(-1), ExcelError);
    EXPECT_THROW(book.sheet->Range(u"A1", u"A2")->Font()->setName(std::u16string(32, u'ゴ')), ExcelError);
    EXPECT_THROW(book.sheet->Range(u"A1", u"A2")->Font()->setName(u""), ExcelError);

    // Two rows by one column against a range of one row by two columns: the cell count agrees, the
    // shape does not.
    TextArray wrongShape;
    wrongShape.resize(2, 1);
    EXPECT_THROW(book.sheet->Range(u"A1", u"B1")->setValue(wrongShape), ExcelError);

    const std::u16string longest(kMaxCellText, u'x');
    const std::u16string tooLong(kMaxCellText + 1, u'x');
    EXPECT_NO_THROW(book.texts(u"A1", u"A1", 1, 1, {longest}));
    // One text that is too long makes the whole call fail, although the first would fit.
    EXPECT_THROW(book.texts(u"A2", u"A3", 2, 1, {u"fine", tooLong}), ExcelError);
    // Escaped control characters count as the file holds them.
    EXPECT_THROW(book.texts(u"A4", u"A4", 1, 1, {std::u16string(10000, u'\x01')}), ExcelError);
    book.app->Disconnect();
    EXPECT_THROW(book.sheet->Range(u"A1", u"A1")->setColumnWidth(1), ExcelError);  // handed over already
}

TEST(SpreadsheetApp, CacheFolderIsCreatedPrivateAndOldFilesGo)
{
    TempDir dir;
    const fs::path folder = dir.path() / "cache" / "Quillmk";  // neither exists yet
    std::vector<fs::path> written;
    {
        Book book({folder, false, &written});
        book.app->Disconnect();
    }
    struct stat st;
    // Both levels were missing; the last one must come out open to its owner alone.
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An old export file goes at the next export; anything else in the folder stays.
    const fs::path old = folder / "Quillmark-abc123.xlsx";
    // Each of the three files tests one condition: old has an export's name and the age, fresh has
    // the name but not the age, and other has the age but not the name.
    const fs::path fresh = folder / "Quillmark-def456.xlsx";
    const fs::path other = folder / "notes.txt";
    for (const auto &p : {old, fresh, other})
        std::ofstream(p) << "x";
    const timespec twoDaysAgo[2] = {{std::time(nullptr) - 2 * 86400, 0}, {std::time(nullptr) - 2 * 86400, 0}};
    ::utimensat(AT_FDCWD, old.c_str(), twoDaysAgo, 0);
    ::utimensat(AT_FDCWD, other.c_str(), twoDaysAgo, 0);
    {
        Book book({folder, false, &written});
        book.app->Disconnect();
    }
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0], written[1]);
    // The first export is only moments old, so the second leaves it in place.
    EXPECT_TRUE(fs::exists(written[0]));
}

TEST(SpreadsheetApp, FolderThatCannotBeCreatedFails)
{
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    // A path through a regular file cannot become a folder. Opening the book and setting texts
    // still work, as the folder is first needed in Disconnect.
    Book book({dir.path() / "file" / "Quillmk", false, nullptr});
    book.texts(u"A1", u"A1", 1, 1, {u"a"});
    EXPECT_THROW(book.app->Disconnect(), std::runtime_error);
}

TEST(SpreadsheetApp, DiskFullWhileWritingFailsAndLeavesNoFile)
{
    TempDir dir;
    // A file size limit makes every write past it fail, as a full disk does.
    struct sigaction ignore{}, old{};
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error the code
    // can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    Book book({dir.path(), false, nullptr});
    std::vector<std::u16string> texts;
    // There must be enough rows for the file to pass 8192 bytes even when packed.
    for (int i = 0; i < 20000; ++i)
        texts.push_back(u"row text " + std::u16string(1, char16_t(u'A' + i % 26)) + u" number");
    book.texts(u"A1", u"A20000", 20000, 1, texts);
    rlimit small = saved;
    // Only the soft limit goes down. The hard one stays, so a process without special rights can
    // raise the soft one again afterwards.
    small.rlim_cur = 8192;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(book.app->Disconnect(), std::runtime_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    // Checked after the limit is lifted: the partly written file must have been removed.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SpreadsheetApp, FiftyThousandRowsStream)
{
    TempDir dir;
    std::vector<fs::path> written;
    Book book({dir.path(), false, &written});
    const int rows = 50000;
    std::vector<std::u16string> texts(rows, u"text");
    texts.back() = u"last";
    book.sheet->Range(u"A1", u"B50001")->Font()->setName(u"ＭＳ ゴシック");
    // The texts start in row 2, so 50000 of them end in row 50001. Column B has the font but no
    // value and must still appear as blank cells down to the last row.
    book.texts(u"A2", u"A50001", rows, 1, texts);
    book.app->Disconnect();
    const std::string sheet = zipEntry(onlyFile(written), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<dimension ref=\"A1:B50001\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"A50001\" s=\"1\" t=\"inlineStr\"><is><t>last</t>"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"B50001\" s=\"1\"/>"), std::string::npos);
}

// A real spreadsheet program reads the file back: LibreOffice, converting it to CSV.
TEST(SpreadsheetApp, LibreOfficeReadsTheWorkbook)
{
    if (findProgramOnPath("soffice").empty())
        GTEST_SKIP() << "soffice is not installed";
    TempDir dir;
    std::vector<fs::path> written;
    {
        Book book({dir.path(), false, &written});
        book.sheet->Range(u"A1", u"C3")->Font()->setName(u"ＭＳ ゴシック");
        book.texts(u"A1", u"C1", 1, 3, {u"Tree 1", u"Size", u"Odd"});
        book.texts(u"A2", u"A3", 2, 1, {u"フォルダ", u"_x0041_"});
        CurrencyArray money;
        money.resize(2, 1);
        money.items = {Currency{312}, Currency{125000}};
        book.sheet->Range(u"B2", u"B3")->setValue(money);
        book.texts(u"C2", u"C3", 2, 1,
                   {std::u16string(u"bad") + char16_t(0xD800) + u"x", std::u16string(u"ctl") + u'\x01'});
        book.app->Disconnect();
    }
    const fs::path file = onlyFile(written);
    // HOME and the profile both lie in the temp folder, which keeps the run apart from the user's
    // own settings and from an office program already open. The timeout stops a hanging
    // conversion.
    const std::string command = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string()
                                + "' timeout 300 soffice --headless --norestore -env:UserInstallation=file://"
                                + dir.path().string() + "/profile --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true' --outdir '"
                                + dir.path().string() + "/out' '" + file.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = readFile(dir.path() / "out" / (file.stem().string() + ".csv"));
    // The four decimals show that the number format was understood. The literal _x0041_ comes back
    // as typed, the escaped \x01 as the character itself, and the lone surrogate as U+FFFD.
    EXPECT_EQ(csv, "Tree 1,Size,Odd\nフォルダ,0.0312,bad\xEF\xBF\xBDx\n_x0041_,12.5000,ctl\x01\n") << csv;
}

namespace {

// A stand-in for a program on PATH that records how it was started into recordFile.
void writeStandIn(const fs::path &program, const fs::path &recordFile, const std::string &shebang = "#!/bin/sh")
{
    // A session id equal to the script's own pid means it was started in a new session.
    // Descriptors 0 and 2 are compared with /dev/null; 1 is left out because the block redirects
    // it to the record. END comes last, so a reader can tell a finished record from a partial one.
    std::ofstream(program) << shebang << "\n"
                           << "read -r pid comm state ppid pgrp session rest < /proc/$$/stat\n"
                           << "{\n"
                           << "  [ \"$session\" = \"$$\" ] && echo session-leader\n"
                           << "  [ /proc/$$/fd/0 -ef /dev/null ] && [ /proc/$$/fd/2 -ef /dev/null ] && echo stdio-null\n"
                           << "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
                           << "  echo END\n"
                           << "} > '" << recordFile.string() << "'\n";
    // A new file has no execute bit, and without it the program would be passed over on PATH.
    fs::permissions(program, fs::perms::owner_all);
}

// Waits for the stand-in to finish its record.
std::string waitForRecord(const fs::path &recordFile)
{
    // Up to 500 waits of 20 ms, about ten seconds; the started program runs on its own, so there
    // is no exit to wait for.
    for (int i = 0; i < 500; ++i) {
        const std::string text = readFile(recordFile);
        if (text.ends_with("END\n"))
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Matches no expected record, so the caller's comparison fails and shows this text.
    return "<no record>";
}

// Writes one workbook with the hand-off on, so PATH must lead to a program before the call.
fs::path exportOneCell(const fs::path &folder)
{
    std::vector<fs::path> written;
    Book book({folder, true, &written});
    book.texts(u"A1", u"A1", 1, 1, {u"x"});
    book.app->Disconnect();
    return onlyFile(written);
}

}  // namespace

TEST(SpreadsheetApp, HandsTheFileToSofficeDetached)
{
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    writeStandIn(bin / "soffice", dir.path() / "soffice.rec");
    writeStandIn(bin / "xdg-open", dir.path() / "xdg.rec");
    // A relative entry and an empty one stand before the real folder; the search must get past
    // both.
    ScopedEnv path("PATH", "relative/dir::" + bin.string());

    const fs::path file = exportOneCell(dir.path() / "cache");
    ASSERT_FALSE(file.empty());
    // soffice wins although xdg-open is there too. It gets -n, which opens the file as a template
    // for a new document.
    EXPECT_EQ(waitForRecord(dir.path() / "soffice.rec"),
              "session-leader\nstdio-null\narg=-n\narg=" + file.string() + "\nEND\n");
    EXPECT_FALSE(fs::exists(dir.path() / "xdg.rec"));
    // Nothing is left to reap: the program belongs to init, not to us.
    int status;
    // With no child at all, waitpid gives -1 and ECHILD; a zombie or a running child would give
    // its pid or 0.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SpreadsheetApp, FallsBackToXdgOpenAndFailsWithoutEither)
{
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    writeStandIn(bin / "xdg-open", dir.path() / "xdg.rec");
    {
        ScopedEnv path("PATH", bin.string());
        const fs::path file = exportOneCell(dir.path() / "cache");
        // xdg-open takes the file alone, without -n.
        EXPECT_EQ(waitForRecord(dir.path() / "xdg.rec"),
                  "session-leader\nstdio-null\narg=" + file.string() + "\nEND\n");
    }
    fs::remove(bin / "xdg-open");
    std::ofstream(bin / "soffice") << "not executable";  // found only when it may be run
    ScopedEnv path("PATH", bin.string());
    try {
        // The missing program is reported here, before there is a workbook to lose, and so no
        // cache folder is created either.
        obtainSpreadsheetApplication({dir.path() / "cache2", true, nullptr});
        ADD_FAILURE() << "no program to hand the workbook to, and no error";
    } catch (const qm::platform::FileError &e) {
        EXPECT_EQ(e.op(), qm::platform::FileOp::Start);
        EXPECT_EQ(e.file(), "soffice");
        EXPECT_EQ(e.cause(), qm::platform::kNoSpreadsheetProgram);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "cache2"));
}

TEST(SpreadsheetApp, ProgramThatCannotStartFails)
{
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    // The script has its execute bit and is found on PATH, but the system cannot run it because
    // its interpreter does not exist. That failure has to come back to the caller even though the
    // program is started detached.
    writeStandIn(bin / "soffice", dir.path() / "soffice.rec", "#!/nonexistent/interpreter");
    ScopedEnv path("PATH", bin.string());
    std::vector<fs::path> written;
    Book book({dir.path() / "cache", true, &written});
    EXPECT_THROW(book.app->Disconnect(), std::runtime_error);
    EXPECT_EQ(written.size(), 1u);  // the file was written; starting the program failed
}

namespace {

void makeTwoDaysOld(const fs::path &file)
{
    // 2 * 86400 seconds is two days, well past the one day after which an export may go.
    const std::time_t then = std::time(nullptr) - 2 * 86400;
    const timespec times[2] = {{then, 0}, {then, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A workbook written into the folder without a hand-off.
fs::path exportInto(const SpreadsheetOptions &options)
{
    // Works on a copy and replaces just the hand-off and the result list, so the caller's folder
    // and clock still count.
    std::vector<fs::path> written;
    SpreadsheetOptions own = options;
    own.handOff = false;
    own.written = &written;
    Book book(own);
    book.texts(u"A1", u"A1", 1, 1, {u"x"});
    book.app->Disconnect();
    return onlyFile(written);
}

bool isOwnPrivateFolder(const fs::path &folder)
{
    struct stat st;
    // lstat looks at the entry itself, so a link to a folder does not pass as one. The mask 077
    // covers every right of group and others.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & 077) == 0;
}

}  // namespace

// The desktop's program opens the handed-over file in place, so the user's work may be saved into
// it, or beside it under a name of the user's own. None of that goes at the next export, however old.
TEST(SpreadsheetApp, WorkbooksTheUserSavedStay)
{
    TempDir dir;
    const fs::path folder = dir.path() / "Quillmk";
    std::vector<fs::path> written;
    // Two exports without a change in between, one for each way a program may save.
    for (int i = 0; i < 2; ++i) {
        Book book({folder, false, &written});
        book.app->Disconnect();
    }
    ASSERT_EQ(written.size(), 2u);
    const fs::path inPlace = written[0];
    const fs::path replaced = written[1];
    // Begins like an export's name but goes on with the user's own words.
    const fs::path report = folder / "Quillmark-my-edited-report.xlsx";
    fs::copy_file(inPlace, report);
    std::ofstream(inPlace, std::ios::binary | std::ios::app) << "saved";  // written over in place
    fs::copy_file(replaced, folder / "save.tmp");                          // saved by replacing,
    fs::rename(folder / "save.tmp", replaced);                             // the same bytes even
    // Comes after all the edits, since writing to a file would make it new again. Age alone must
    // not be what saves these files.
    for (const fs::path &file : {inPlace, replaced, report})
        makeTwoDaysOld(file);

    exportInto({folder});
    for (const fs::path &file : {inPlace, replaced, report})
        EXPECT_TRUE(fs::exists(file)) << file;
}

// A file it wrote and nobody touched goes once it is a day old; the record of it goes with it.
TEST(SpreadsheetApp, OldWorkbooksNobodyChangedGo)
{
    TempDir dir;
    const fs::path folder = dir.path() / "Quillmk";
    const fs::path first = exportInto({folder});
    // The last field is the time the export takes as now. Moving it two days ahead makes the first
    // file old without touching the file.
    const fs::path second = exportInto({folder, true, nullptr, std::time(nullptr) + 2 * 86400});
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    // Another two days on, the second file is old in its turn.
    const fs::path third = exportInto({folder, true, nullptr, std::time(nullptr) + 4 * 86400});
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(third));
}

// A cache folder another user could change (another's, a link, open for writing to others) is
// left alone: the workbook goes to a fresh private folder of the user's own instead.
TEST(SpreadsheetApp, ACacheFolderOthersCouldChangeIsNotUsed)
{
    const struct {
        const char *name;
        // Builds the unsuitable folder; elsewhere is used by the link case alone.
        std::function<void(const fs::path &folder, const fs::path &elsewhere)> make;
    } cases[] = {
        {"writable by the group", [](const fs::path &f, const fs::path &) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_all);
         }},
        {"writable by all", [](const fs::path &f, const fs::path &) {
             fs::create_directory(f);
             // The sticky bit, as on /tmp, does not make a folder that all may write to
             // acceptable.
             fs::permissions(f, fs::perms::all | fs::perms::sticky_bit);
         }},
        {"a link to a private folder", [](const fs::path &f, const fs::path &elsewhere) {
             fs::create_directory(elsewhere);
             // The target would be fit for use by itself, so the link is the one reason to refuse
             // the folder.
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, f);
         }},
        {"another user's", [](const fs::path &f, const fs::path &) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all);
             ASSERT_EQ(::chown(f.c_str(), ::geteuid() == 0 ? 65534 : 0, ::geteuid() == 0 ? 65534 : 0), 0);
         }},
    };
    for (const auto &c : cases) {
        if (std::string_view(c.name) == "another user's" && ::geteuid() != 0)
            continue;  // only root can give a folder away
        TempDir dir;
        const fs::path folder = dir.path() / "Quillmk";
        const fs::path elsewhere = dir.path() / "elsewhere";
        c.make(folder, elsewhere);
        const fs::path file = exportInto({folder});
        ASSERT_FALSE(file.empty()) << c.name;
        // The export must still succeed, just in another place.
        EXPECT_NE(file.parent_path(), folder) << c.name;
        EXPECT_TRUE(isOwnPrivateFolder(file.parent_path())) << c.name << ": " << file;
        // For the link case this looks through the link at its target, so a file written by way of
        // the link would be found.
        EXPECT_TRUE(fs::is_empty(folder)) << c.name;
        if (fs::exists(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
        }
    }
}

// Without HOME, and for a user the user database has no home for, the cache and the settings have
// no folder: they fail, and nothing lands in the folder every user shares. Run in a child that has
// a /tmp of its own (a private mount) and a user id with no entry.
TEST(SpreadsheetApp, NoHomeFolderPutsNothingInTmp)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a private /tmp and a user id without an entry";
    // Searches upwards for an id without an entry, so that the user database can offer no home
    // folder.
    uid_t nobodysId = 54321;
    while (::getpwuid(nobodysId))
        ++nobodysId;
    // The private mount and the change of user cannot be undone in the test process, so a child
    // takes them on and answers through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            // Making the mounts private first keeps the new /tmp from spreading to the rest of the
            // system. The empty tmpfs, open to all like the usual /tmp, lets the final check count
            // any file at all.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
                std::_Exit(3);
            // The group goes first: once the user id is dropped, the right to change the group is
            // gone.
            if (::setgid(nobodysId) != 0 || ::setuid(nobodysId) != 0)
                std::_Exit(4);
            // With these unset, the user database is the last place a home folder could come from.
            for (const char *name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
                ::unsetenv(name);
            bool ok = true;
            for (const auto &dir : {userCacheDir, userConfigDir}) {
                try {
                    dir();
                    ok = false;
                } catch (const FileError &e) {
                    // The cause has to match as well; a failure for another reason makes the child
                    // report 1.
                    ok = ok && e.cause() == kNoHomeFolder;
                }
            }
            try {
                // Empty options name no folder, so the export has to look for the user's cache
                // folder and fail there.
                exportInto({});
                ok = false;
            } catch (const FileError &) {
            }
            try {
                openUserKeyStore()->openKey(u"Software\\Quillmk\\Quillmark", true)->writeDword(u"Height", 1);
                ok = false;
            } catch (const FileError &) {
            }
            // _Exit leaves without static destructors or exit handlers, so the child does not run
            // the parent's cleanup.
            std::_Exit(ok && fs::is_empty("/tmp") ? 0 : 1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to interpret.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no private /tmp here: the root is no mount point (a chroot)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: no user switch; 1: a folder was given or /tmp written";
}
