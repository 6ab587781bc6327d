// Quillmark tests — earlier reports read back (lib/report/): reports the command wrote in each
// form, the window's hand-off workbook and LibreOffice's save of a workbook, on real trees, each
// against the tree on disk; then files that are no report, damaged ones and grids of another shape.
#include "ReportFiles.h"

#include "export/Fnc_ExcelCnv.h"
#include "handoff/SpreadsheetApp.h"
#include "handoff/WorkbookFileApp.h"
#include "os/DirWalker.h"
#include "search/ResultColumns.h"
#include "search/SearchEngine.h"
#include "settings/IniFlData.h"
#include "text/ErrorText.h"
#include "workbook/XlsxBook.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace qm::test {
namespace {

// A tree: paths below the root, folders ending in "/". `needsTimes`: a name the report cannot
// tell from a folder's without the size column (a file that looks like "* name *").
struct TreeCase {
    // Shown in the failure trace, where it tells which tree a failed check belongs to.
    const char *name;
    std::vector<std::string> paths;
    bool needsTimes = false;
};

// Gives two paths: the chain d1/d2/.../d50/ and leaf.txt inside it. The first ends in "/", so
// makeTree creates all 50 folders from that one entry, and the leaf lies at depth 51.
std::vector<std::string> deepPath()
{
    std::string path;
    for (int i = 1; i <= 50; ++i)
        path += "d" + std::to_string(i) + "/";
    return {path, path + "leaf.txt"};
}

const std::vector<TreeCase> &trees()
{
    // The order is the order of creation: a folder stands before the files inside it. Names with
    // bytes such as \xff are split from what follows by a character that is no hex digit, or the
    // escape would swallow it.
    static const std::vector<TreeCase> cases = {
        {"formula characters, commas, quotes, escapes",
         {"=cmd", "+1", "-1", "@at", "=sub/", "=sub/a,b", "=sub/q\"t", "=sub/\"quoted, both\"", "_x0041_.txt",
          " spaced ", "sub/", "sub/-", "sub/deeper/", "sub/deeper/x.txt"}},
        {"Japanese", {"日本語/", "日本語/ファイル名.txt", "全角　スペース.txt", "表/", "表/計算.xlsx"}},
        {"names that look like folders", {"* x *", "<> y <>", "■ z ■", "plain.txt", "real/", "real/* in *"}, true},
        {"50 levels deep", deepPath()},
        {"an empty folder only", {"empty/"}},
        {"an empty folder among files", {"a.txt", "b.txt", "empty/", "full/", "full/c.txt"}},
        {"names that are no UTF-8", {"bad\xff.txt", "dir\xfe/", "dir\xfe/in\xc3.txt", "ok.txt"}},
        {"no entry at all", {}},
    };
    return cases;
}

// A form of the command's report.
struct FormCase {
    const char *name;
    // Appended after the fixed arguments in commandReport. They must agree with the expectations
    // in `times`, `ancestors` and `marker`, which are not derived from them.
    std::vector<std::string> options;
    // A plain C string, so comparisons go through std::string_view; == on two pointers would
    // compare addresses, not text.
    const char *extension;
    bool times, ancestors;
    // The marker the report must show around folder names. Forms without a --marker option expect
    // "*", which makes them a check of the command's default as well.
    QString marker;
};

const std::vector<FormCase> &forms()
{
    // The LibreOffice test picks the entries 0, 1 and 2 by index, so these must stay workbook
    // forms; a new form belongs at the end.
    static const std::vector<FormCase> cases = {
        {"xlsx, times and ancestors", {"--times", "--ancestors"}, ".xlsx", true, true, u"*"_s},
        {"xlsx, neither", {"--no-times", "--no-ancestors"}, ".xlsx", false, false, u"*"_s},
        {"xlsx, times, marker <>", {"--times", "--no-ancestors", "--marker=<>"}, ".xlsx", true, false, u"<>"_s},
        {"xlsx, ancestors, marker ■", {"--no-times", "--ancestors", "--marker=■"}, ".xlsx", false, true, u"■"_s},
        {"csv, times and ancestors", {"--times", "--ancestors"}, ".csv", true, true, u"*"_s},
        {"csv, neither, marker ■", {"--no-times", "--no-ancestors", "--marker=■"}, ".csv", false, false, u"■"_s},
    };
    return cases;
}

// The time stamp the report shows for a file's time, "YYYY.MM.DD hh:mm" in local time.
std::string stampOf(const fs::path &path, std::int64_t &minute)
{
    // lstat looks at the entry itself and does not follow a symbolic link.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The result depends on the time zone of the test process, so the command has to run in the
    // same zone for the stamps to agree.
    std::tm local{};
    ::localtime_r(&st.st_mtime, &local);
    char text[32];
    // Must run before timegm below, which may normalise the fields of `local`. A stamp such as
    // "2024.01.02 03:04" takes 16 characters and the closing zero, well within the buffer.
    std::strftime(text, sizeof text, "%Y.%m.%d %H:%M", &local);
    // timegm reads the local fields as if they were UTC. A file stamped 1970.01.01 09:30 local
    // time gives 9 * 60 + 30 = 570, whatever the zone.
    minute = std::int64_t(::timegm(&local)) / 60;  // the wall clock's minute, no zone applied
    return text;
}

// The steps share m_tree: makeTree fills it, a report is made from it, and checkAgainstTree reads
// the disk again. The tree must therefore stay as it was, or be put back, between writing a report
// and checking it.
class ReportRoundTrip : public CliTest {
protected:
    void makeTree(const TreeCase &tree)
    {
        // One test runs through many trees in the same folder; entries left from the tree before
        // would turn up in the report and in the expected set.
        fs::remove_all(m_tree);
        fs::create_directories(m_tree);
        // Counts files only and sets their sizes: the first file has 0 bytes, the second 7, the
        // third 14. Sizes within a tree all differ, so a size read into the wrong row shows up.
        int n = 0;
        for (const std::string &p : tree.paths) {
            if (p.ends_with('/'))
                fs::create_directories(m_tree / p);
            else
                file(p, std::string(std::size_t(n++ * 7), 'x'));
        }
    }

    // Runs the command on m_tree and returns the path of the report. It looks only at the form's
    // extension and options, so a caller may leave the other fields without meaning.
    fs::path commandReport(const FormCase &form, const std::string &stem)
    {
        const fs::path target = out(stem + form.extension);
        std::vector<std::string> args{"--quiet", "--all", m_tree.string(), "-o", target.string()};
        args.insert(args.end(), form.options.begin(), form.options.end());
        const Result r = run(args);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns a path. After a failed run the caller still goes on to read the
        // report.
        EXPECT_EQ(r.code, 0) << r.err;
        return target;
    }

    // The report's entries against the tree, and what it says of itself against the form.
    void checkAgainstTree(const Report &report, bool times, bool ancestors, const QString &marker)
    {
        const std::set<Expected> disk = treeOnDisk(m_tree, times);
        EXPECT_EQ(entriesOf(report), disk);
        // The comparison above is between sets, which would hide an entry read twice: a.txt read
        // two times is one element of the set but counts as 2 here.
        EXPECT_EQ(report.entries.size(), disk.size());
        const bool anyFolder = std::any_of(disk.begin(), disk.end(), [](const Expected &e) { return e.kind == EntryKind::Folder; });
        const bool anyDeep = std::any_of(disk.begin(), disk.end(), [](const Expected &e) { return e.depth > 1; });
        // What the report says of itself is checked only where the tree can show it. With no
        // entry, no row can tell whether the form has time stamps.
        if (!disk.empty()) {
            EXPECT_EQ(report.info.timeStamps, times);
        }
        // Ancestors can only be repeated in rows below the first level. A tree with just "empty/"
        // has depth 1 and says nothing about them.
        if (anyDeep) {
            EXPECT_EQ(report.info.ancestorsRepeated, ancestors);
        }
        // The marker is recognised by folder names, so a tree of files alone, or an empty one, has
        // none to compare.
        if (anyFolder) {
            EXPECT_EQ(report.info.marker, std::optional<QString>(marker));
        }
        for (const ReportEntry &e : report.entries) {
            // A form without times must leave the stamp empty, not fill in some default.
            if (!times) {
                EXPECT_TRUE(e.stamp.isEmpty()) << e.path;
                continue;
            }
            // Names that are no UTF-8 have no path of the report's text to look at.
            if (QString::fromUtf8(e.path).contains(QChar(0xFFFD)))
                continue;
            // Filled by stampOf in the first check below and used in the second, so these two must
            // keep their order.
            std::int64_t minute = 0;
            EXPECT_EQ(e.stamp.toStdString(), stampOf(m_tree / e.path, minute)) << e.path;
            EXPECT_EQ(e.stampMinute, std::optional<std::int64_t>(minute)) << e.path;
        }
    }
};

// Runs 45 reports: seven trees in all six forms, and the tree that needs the size column in the
// three forms that have times.
TEST_F(ReportRoundTrip, EveryFormOfTheCommandGivesTheTreeBack)
{
    for (const TreeCase &tree : trees()) {
        makeTree(tree);
        for (const FormCase &form : forms()) {
            // Without the size column the file "* x *" would be read as a folder x, and the
            // comparison with the disk would fail for a reason that is no error of the reader.
            if (tree.needsTimes && !form.times)
                continue;
            SCOPED_TRACE(std::string(tree.name) + " / " + form.name);
            const fs::path book = commandReport(form, "list");
            const Report report = readReport(book);
            EXPECT_EQ(report.info.form, std::string_view(form.extension) == ".csv" ? ReportForm::Csv : ReportForm::Workbook);
            checkAgainstTree(report, form.times, form.ancestors, form.marker);
            if (form.extension == std::string_view(".xlsx")) {
                EXPECT_TRUE(report.info.date.has_value());
            }
        }
    }
}

// JSON Lines give the tree back with the names' real bytes, and the stamps to the second.
TEST_F(ReportRoundTrip, JsonLinesGiveTheTreeBackByteForByte)
{
    for (const TreeCase &tree : trees()) {
        if (tree.paths.empty())
            continue;  // an empty file: no line, no report (EmptyFile)
        SCOPED_TRACE(tree.name);
        makeTree(tree);
        // The form is built in place. Only its options and extension matter here; the remaining
        // values just fill the struct and are not checked.
        const Report report = readReport(commandReport({"jsonl", {"--format=jsonl"}, ".jsonl", true, false, {}}, "list"));
        EXPECT_EQ(report.info.form, ReportForm::Jsonl);
        EXPECT_TRUE(report.info.timeStamps);
        std::set<Expected> disk, read;
        // An explicit iterator instead of a range-for, because depth() belongs to the iterator and
        // not to the entry. It starts at 0 for entries directly in the root, hence the + 1 below.
        for (auto it = fs::recursive_directory_iterator(m_tree); it != fs::recursive_directory_iterator(); ++it) {
            const bool folder = it->is_directory();
            // The expected set is built here from the raw path bytes, so names that are no UTF-8
            // are compared exactly. Folders are expected without a size.
            disk.insert({fs::relative(it->path(), m_tree).string(), folder ? EntryKind::Folder : EntryKind::File,
                         it.depth() + 1, folder ? std::nullopt : std::optional<std::uint64_t>(it->file_size())});
        }
        for (const ReportEntry &e : report.entries) {
            read.insert({e.path, e.kind, e.depth, e.size});
            struct stat st {};
            // Succeeds only if the path read back names a real entry byte for byte. It is an
            // ASSERT because `st` holds nothing to compare when lstat fails.
            ASSERT_EQ(::lstat((m_tree / e.path).c_str(), &st), 0) << e.path;
            // Seconds since the epoch, independent of the zone, while the minute below is the
            // local wall clock. In a zone nine hours ahead of UTC, a time of 0 gives second 0 but
            // minute 540.
            EXPECT_EQ(e.stampSecond, std::optional<std::int64_t>(st.st_mtime)) << e.path;
            std::int64_t minute = 0;
            // Called only for `minute`; the text it returns is not needed.
            stampOf(m_tree / e.path, minute);
            EXPECT_EQ(e.stampMinute, std::optional<std::int64_t>(minute)) << e.path;
        }
        EXPECT_EQ(read, disk);
    }
}

// The window's 「Excel」: the engine's grid handed to the workbook files, read back.
TEST_F(ReportRoundTrip, TheWindowsHandOffWorkbookGivesTheTreeBack)
{
    for (const TreeCase &tree : trees()) {
        SCOPED_TRACE(tree.name);
        makeTree(tree);
        TStringGrid grid = newResultGrid();
        // Columns and headings are set before the engine is given the grid, since the headings are
        // what the reader recognises a report by.
        grid.setColCount(startColumnCount(true));
        for (int c = 0; c < grid.ColCount(); ++c)
            setColumnHeading(grid, c, 8);
        TIniFlData settings;
        // The same marker that checkAgainstTree is told to expect at the end of the loop.
        settings.FldrStr = u"*"_s;
        const SearchState state{grid, settings, 8, {}, kMaxSearchRows};
        SearchEngine engine(state, &platform::makeSystemDirWalker);
        // The stamps are compared with stampOf, which writes hours and minutes with ":"; another
        // separator would make each of them differ.
        engine.setTimeSeparator(u":"_s);
        // The three calls belong together in this order: begin with the patterns, search one root,
        // end. The grid is exported only after endSearch.
        engine.beginSearch({{u"*.*"_s, true}});
        engine.search(QString::fromStdString(m_tree.string()));
        engine.endSearch();
        std::vector<fs::path> written;
        platform::SpreadsheetOptions options;
        options.folder = m_dir / "cache";
        // The workbook is only wanted as a file here; its path comes back through `written`, which
        // must outlive the export.
        options.handOff = false;
        options.written = &written;
        QString reason;
        ASSERT_TRUE(ExportGridToExcel(grid, searchColumnTypes(),
                                      [&] { return platform::workbookFileApplication(options, nullptr); }, &reason))
            << reason.toStdString();
        // Even the tree with no entry must give one workbook. It is an ASSERT because front() on
        // an empty vector is undefined.
        ASSERT_EQ(written.size(), 1u);
        checkAgainstTree(readReport(written.front()), true, true, u"*"_s);
        // The next tree starts without the workbook of this one.
        fs::remove_all(m_dir / "cache");
    }
}

// LibreOffice's save of the command's workbooks: shared strings, its own styles and widths.
// Slow (LibreOffice starts once for all of them): the suite is labelled "libreoffice".
TEST_F(ReportRoundTrip, LibreOfficeResave_GivesTheTreeBack)
{
    // Pointers into the static vector in forms(), which lives until the program ends. The tuples
    // below point into trees() in the same way.
    const std::vector<const FormCase *> lo = {&forms()[0], &forms()[1], &forms()[2]};
    std::vector<std::tuple<const TreeCase *, const FormCase *, fs::path>> books;
    for (const TreeCase &tree : trees()) {
        makeTree(tree);
        for (const FormCase *form : lo) {
            if (tree.needsTimes && !form->times)
                continue;
            // The number of books so far makes the stem unique: book0, book1 and so on. All books
            // land in one output folder under their own file names, and the stem later finds the
            // matching tree copy.
            const std::string stem = "book" + std::to_string(books.size());
            const fs::path book = commandReport(*form, stem);
            // Each book keeps a copy of its tree to be checked against afterwards.
            const fs::path copy = m_dir / ("tree-" + stem);
            fs::copy(m_tree, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            books.emplace_back(&tree, form, book);
        }
    }
    // A separate folder, because the converted book keeps its name and extension and would
    // otherwise fall on the command's own file.
    const fs::path saved = m_dir / "saved";
    fs::create_directories(saved);
    // HOME and the profile lie in the test's folder, so the run neither uses nor changes the
    // user's LibreOffice settings. The limit of 600 seconds holds for the whole batch, not for one
    // book.
    std::string command = "HOME='" + (m_dir / "lo-home").string() + "' timeout 600 soffice -env:UserInstallation=file://"
                          + (m_dir / "lo-profile").string() + " --headless --convert-to xlsx --outdir '" + saved.string() + "'";
    for (const auto &[tree, form, book] : books)
        command += " '" + book.string() + "'";
    // The exit status is that of the one run for all books; a run stopped by timeout also gives a
    // nonzero status and ends the test here.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    for (const auto &[tree, form, book] : books) {
        SCOPED_TRACE(std::string(tree->name) + " / " + form->name + " / LibreOffice");
        const fs::path resaved = saved / book.filename();
        // The status above covers the batch, so each book is looked for on its own before it is
        // read.
        ASSERT_TRUE(fs::exists(resaved));
        // The copy takes the place of m_tree, where checkAgainstTree looks. The old folder has to
        // go first, since a folder cannot be renamed onto one that is not empty.
        fs::remove_all(m_tree);
        fs::rename(m_dir / ("tree-" + book.stem().string()), m_tree);
        const Report report = readReport(resaved);
        checkAgainstTree(report, form->times, form->ancestors, form->marker);
    }
}

// Files that are no report, damaged reports, and grids of another shape: each a ReportError
// naming the file, with its cause in Japanese.
struct BadCase {
    const char *name;
    // Writes the bad file at the path it is given. The test calls it, so nothing is built on disk
    // while the table is set up.
    std::function<void(const fs::path &file)> make;
    ReportProblem problem;
    // Only a part of the text, so the wording around it may change without touching the table.
    // Converted with QString::fromUtf16, it has to end with a zero.
    const char16_t *says;  // a part of the message
};

void writeText(const fs::path &file, const std::string &bytes)
{
    writeAll(file, bytes);
}

// Returns a maker that puts the UTF-8 byte order mark before the records, so a case fails for its
// records and not for a missing mark.
std::function<void(const fs::path &)> csv(std::string records)
{
    // The records are captured by value, because the returned function outlives the parameter.
    return [records](const fs::path &file) { writeText(file, "\xEF\xBB\xBF" + records); };
}

// JSON Lines as the command writes them: no byte order mark.
std::function<void(const fs::path &)> lines(std::string text)
{
    return [text](const fs::path &file) { writeText(file, text); };
}

// `rows` is the XML of the sheet's rows and `shared` that of the shared string items; both go into
// the parts as given, so a case can pass broken XML on purpose.
std::function<void(const fs::path &)> sheet(std::string rows, std::string shared = {})
{
    return [rows, shared](const fs::path &file) { writeZip(file, workbookParts(rows, shared)); };
}

// Builds one row of inline strings, with cells from column A on: row 2 with one text gives the
// cell A2. The column is a single letter, so at most 26 cells fit, and the texts are not escaped,
// so they must hold no "&" or "<".
std::string inlineRow(int r, const std::vector<std::string> &cells)
{
    std::string row = "<row r=\"" + std::to_string(r) + "\">";
    for (std::size_t c = 0; c < cells.size(); ++c)
        row += "<c r=\"" + std::string(1, char('A' + c)) + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + cells[c]
               + "</t></is></c>";
    return row + "</row>";
}

// A valid heading for two levels as row 1. Cases that use it start their own rows at 2, and so get
// past the check of the headings.
const std::string kHeader2 = inlineRow(1, {"Tree 1", "Tree 2"});

// A sharedStrings.xml of 1 GiB, made as it is deflated: never held.
void writeHugeSharedStrings(const fs::path &file)
{
    struct Source {
        // 2 to the power of 30, or 1073741824 bytes, counted before compression.
        std::uint64_t total = std::uint64_t(1) << 30;
        std::uint64_t at = 0;
    };
    // Static, so the callback below can use both strings without a capture; libzip takes a plain
    // function pointer, which a capturing lambda does not convert to.
    static const std::string kStart = "<sst>";
    static const std::string kItem = "<si><t>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</t></si>";
    auto parts = workbookParts(inlineRow(1, {"Tree 1"}), "<si><t>Tree 1</t></si>");
    // The workbook is first built with a shared string, then the small part is taken out and the
    // generated one is added under the same name.
    parts.erase("xl/sharedStrings.xml");
    int error = 0;
    zip_t *zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    // With 0 as the last argument of zip_source_buffer, libzip neither copies nor frees the bytes.
    // It reads them in zip_close, so `parts` has to live until then.
    for (const auto &[name, bytes] : parts)
        zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0);
    // Owned by the source from here on and deleted in its FREE command, not at the end of this
    // function.
    auto *state = new Source;
    zip_source_t *source = zip_source_function(
        zip,
        [](void *data, void *out, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
            auto *s = static_cast<Source *>(data);
            switch (cmd) {
            // Starts again from byte 0, so the source gives the same bytes if libzip opens it more
            // than once.
            case ZIP_SOURCE_OPEN:
                *s = Source{};
                return 0;
            case ZIP_SOURCE_READ: {
                // The part is "<sst>" and then the item over and over, as long as it lasts.
                char *to = static_cast<char *>(out);
                zip_uint64_t n = 0;
                // Fills the buffer piece by piece and ends when it is full or the total is
                // reached. At the total nothing is copied and 0 is returned, which tells libzip
                // that the data has ended.
                while (n < len && s->at < s->total) {
                    const std::string &piece = s->at < kStart.size() ? kStart : kItem;
                    // The position within the current piece. At byte 3 it is 3 in the start tag;
                    // at byte 5 it is (5 - 5) % size = 0, the start of the first item; at byte 12
                    // it is 7, the first letter of the item's text.
                    const std::size_t from = s->at < kStart.size() ? s->at : (s->at - kStart.size()) % kItem.size();
                    // The smallest of what is left of the piece, of the buffer and of the whole
                    // part. None is 0 inside the loop, so each pass moves on.
                    const std::size_t take = std::min<std::uint64_t>({piece.size() - from, len - n, s->total - s->at});
                    std::memcpy(to + n, piece.data() + from, take);
                    n += take;
                    s->at += take;
                }
                return zip_int64_t(n);
            }
            case ZIP_SOURCE_CLOSE: return 0;
            // No field is marked as valid, so the size is not announced and libzip finds it by
            // reading to the end.
            case ZIP_SOURCE_STAT: {
                auto *st = static_cast<zip_stat_t *>(out);
                zip_stat_init(st);
                return sizeof(zip_stat_t);
            }
            // The callback has no failures of its own to report, so it hands back an error that
            // says there is none.
            case ZIP_SOURCE_ERROR: {
                zip_error_t none;
                zip_error_init(&none);
                return zip_error_to_data(&none, out, len);
            }
            case ZIP_SOURCE_FREE: delete s; return 0;
            // The list of commands the callback answers, ended by -1.
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default: return -1;
            }
        },
        state);
    const zip_int64_t index = zip_file_add(zip, "xl/sharedStrings.xml", source, 0);
    // Level 1 is the fastest. The repeated item still shrinks to a small fraction, so the file on
    // disk stays far below the size of the part.
    zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    // The parts are read, compressed and written here, not when they are added. A failed ASSERT
    // leaves only this function; the test still goes on to read the file.
    ASSERT_EQ(zip_close(zip), 0);
}

const std::vector<BadCase> &badCases()
{
    static const std::vector<BadCase> cases = {
        {"an empty file", [](const fs::path &f) { writeText(f, ""); }, ReportProblem::EmptyFile, u"ファイルが空です"},
        {"a text file", [](const fs::path &f) { writeText(f, "hello, world\n"); }, ReportProblem::NotReport,
         u"クイルマークが書き出したワークブック"},
        {"a CSV of another header", csv("Name,Size\r\na.txt,1\r\n"), ReportProblem::NotReport, u"見出し"},
        {"another workbook",
         [](const fs::path &f) {
             // A complete workbook whose headings are not those of a report, so the reader has to
             // get as far as the cells to refuse it.
             platform::XlsxBook book;
             platform::TextArray cells;
             cells.resize(1, 2);
             cells.at(0, 0) = u"Name";
             cells.at(0, 1) = u"Total";
             book.setValue({0, 0, 1, 0}, cells);
             book.save(f);
         },
         ReportProblem::NotReport, u"見出し"},
        {"a workbook cut off",
         [](const fs::path &f) {
             writeZip(f, workbookParts(kHeader2 + inlineRow(2, {"a.txt"})));
             // A zip keeps its central directory at the end, so half the file has lost it.
             fs::resize_file(f, fs::file_size(f) / 2);
         },
         ReportProblem::DamagedZip, u"壊れています"},
        {"a zip without a workbook", [](const fs::path &f) { writeZip(f, {{"readme.txt", "hello"}}); },
         ReportProblem::MissingPart, u"xl/workbook.xml"},
        {"broken XML in the sheet", sheet(kHeader2 + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a</is></c></row>"),
         ReportProblem::BadXml, u"xl/worksheets/sheet1.xml"},
        {"a shared string that is not there", sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>", "<si><t>Tree 1</t></si>"),
         ReportProblem::BadXml, u"共有文字列"},
        {"a sharedStrings.xml of 1 GiB", writeHugeSharedStrings, ReportProblem::TooLarge, u"sharedStrings.xml"},
        {"a cell of 8 MiB",
         sheet(kHeader2 + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>" + std::string(8 << 20, 'a') + "</t></is></c></row>"),
         ReportProblem::TooLarge, u"超えています"},
        {"a name two levels deeper than the row above", csv("Tree 1,Tree 2,Tree 3\r\n* d *,,\r\n,,deep\r\n"),
         ReportProblem::DepthJump, u"3 行目の名前が、上の行より 2 階層以上深い列"},
        {"the same in a workbook", sheet(inlineRow(1, {"Tree 1", "Tree 2", "Tree 3"}) + inlineRow(2, {"a.txt"})
                                         + "<row r=\"3\"><c r=\"C3\" t=\"inlineStr\"><is><t>x</t></is></c></row>"),
         ReportProblem::DepthJump, u"3 行目"},
        {"a name in no depth's column", csv("Tree 1,Tree 2\r\n* d *,\r\n,a\r\nx,b\r\n"), ReportProblem::StrayCell,
         u"4 行目の 1 列目"},
        {"repeated folders that are not the rows above", csv("Tree 1,Tree 2\r\n* d *,\r\n* d *,a\r\n* e *,b\r\n"),
         ReportProblem::AncestorsDiffer, u"4 行目の上位フォルダー"},
        {"a row inside a file", csv("Tree 1,Tree 2,Tree 3,Tree 4\r\na.txt,2024.01.02 03:04,        5,\r\n,b,,\r\n"),
         ReportProblem::UnderFile, u"3 行目が、ファイルの行"},
        {"a folder without the others' marker", csv("Tree 1,Tree 2\r\n* d *,\r\n,x\r\n<> e <>,\r\n,y\r\n"),
         ReportProblem::MarkerDiffers, u"4 行目のフォルダー名に、ほかのフォルダーと同じ印「*」"},
        {"a blank row", csv("Tree 1,Tree 2\r\na.txt,\r\n,\r\n"), ReportProblem::BlankRow, u"3 行目が空です"},
        {"a row the sheet leaves out", sheet(kHeader2 + inlineRow(2, {"a.txt"}) + inlineRow(4, {"b.txt"})),
         ReportProblem::BlankRow, u"3 行目が空です"},
        {"an open quote", csv("Tree 1\r\n\"a.txt\r\n"), ReportProblem::BadCsv, u"引用符が閉じられない"},
        {"a CSV cut off in a record", csv("Tree 1\r\na.txt\r\nb.t"), ReportProblem::BadCsv, u"改行（CR LF）で終わっていません"},
        {"JSON Lines: a line that is no JSON", lines("{\"path\":\"a\",\"kind\":\"file\",\"depth\":1}\n{\"path\n"),
         ReportProblem::BadJsonl, u"JSON Lines の 2 行目"},
        {"JSON Lines: no kind", lines("{\"path\":\"a\",\"depth\":1}\n"), ReportProblem::BadJsonl, u"kind"},
        {"JSON Lines: a depth that is no number", lines("{\"path\":\"a\",\"kind\":\"file\",\"depth\":\"1\"}\n"),
         ReportProblem::BadJsonl, u"depth"},
        {"JSON Lines: a negative size", lines("{\"path\":\"a\",\"kind\":\"file\",\"depth\":1,\"size\":-1}\n"),
         ReportProblem::BadJsonl, u"size"},
        {"JSON Lines: a time without offset",
         lines("{\"path\":\"a\",\"kind\":\"file\",\"depth\":1,\"time\":\"2026-12-18T11:22:33\"}\n"),
         ReportProblem::BadJsonl, u"time"},
        {"JSON Lines: path_bytes that are no Base64",
         lines("{\"path\":\"a\",\"path_bytes\":\"!!\",\"kind\":\"file\",\"depth\":1}\n"), ReportProblem::BadJsonl,
         u"path_bytes"},
        {"JSON Lines: the last line cut off", lines("{\"path\":\"a\",\"kind\":\"file\",\"depth\":1}"),
         ReportProblem::BadJsonl, u"改行（LF）で終わっていません"},
        {"JSON Lines: two levels deeper than the line above",
         lines("{\"path\":\"d\",\"kind\":\"folder\",\"depth\":1}\n{\"path\":\"d/e/f\",\"kind\":\"file\",\"depth\":3}\n"),
         ReportProblem::DepthJump, u"2 行目の名前が、上の行より 2 階層以上深い"},
        {"JSON Lines: a path outside the folder above",
         lines("{\"path\":\"d\",\"kind\":\"folder\",\"depth\":1}\n{\"path\":\"x/f\",\"kind\":\"file\",\"depth\":2}\n"),
         ReportProblem::AncestorsDiffer, u"2 行目の上位フォルダー"},
    };
    return cases;
}

class ReportBadInput : public CliTest {};

TEST_F(ReportBadInput, EachGivesItsOwnMessageNamingTheFile)
{
    for (const BadCase &c : badCases()) {
        SCOPED_TRACE(c.name);
        // One name without an extension for every case, so the form has to be told from the
        // content.
        const fs::path file = out("bad report");
        c.make(file);
        try {
            readReport(file);
            // Reached only if readReport returns. An exception other than ReportError is not
            // caught here, and GoogleTest counts it as a failure.
            ADD_FAILURE() << "read without an error";
        } catch (const ReportError &e) {
            EXPECT_EQ(e.problem(), c.problem) << e.what();
            const QString message = e.message();
            // The fixed opening of the message, with the full path and then the word for the
            // cause; the part that differs by case is checked after it.
            EXPECT_TRUE(message.startsWith(u"ファイル「"_s + QString::fromStdString(file.string()) + u"」を以前の検索結果として読み込めません。\n原因："_s))
                << message.toStdString();
            EXPECT_TRUE(message.contains(QString::fromUtf16(c.says))) << message.toStdString();
        }
        fs::remove(file);
    }
}

TEST_F(ReportBadInput, AFileThatCannotBeReadIsAFileError)
{
    // Here no content can be judged, so a FileError is expected and not a ReportError, which this
    // catch would let through as a failure.
    for (const fs::path &file : {out("missing.xlsx"), m_dir / "out"}) {
        SCOPED_TRACE(file.string());
        try {
            readReport(file);
            ADD_FAILURE() << "read without an error";
        } catch (const platform::FileError &e) {
            // The error must carry the path as it was passed in, since the message shown to the
            // user is built from it.
            EXPECT_EQ(e.file(), file);
            EXPECT_TRUE(japaneseErrorText(e).startsWith(u"ファイル「"_s)) << japaneseErrorText(e).toStdString();
        }
    }
}

}  // namespace
}  // namespace qm::test
