// Quillmark tests — quillmark-export --compare: real trees changed between two runs, the earlier
// report in each form the command writes, the compared CSV and JSON Lines read back row by row
// (state and place); --changes-only; earlier reports that cannot be used.
#include "CliRun.h"
#include "SheetXml.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <sys/stat.h>

namespace {

// 2026-03-01 10:00:00 UTC: every entry of both trees gets it, so that only what a case changes
// differs (a folder's own time changes as its entries do).
constexpr time_t kSettled = 1772359200;
constexpr time_t kHourLater = kSettled + 3600;

void setTime(const fs::path &path, time_t t)
{
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void settle(const fs::path &root)
{
    for (const auto &e : fs::recursive_directory_iterator(root))
        setTime(e.path(), kSettled);
}

std::string shown(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

// A row of the compared report: its path ("/" between names) and its state.
struct Row {
    std::string path, state;
    bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Row &r)
{
    return o << r.state << ' ' << r.path;
}

// The JSON Lines' rows; the path's real bytes from path_bytes.
std::vector<Row> jsonlRows(const std::string &text)
{
    std::vector<Row> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(start, end - start))).object();
        const QJsonValue bytes = o.value(u"path_bytes");
        rows.push_back({bytes.isString() ? QByteArray::fromBase64(bytes.toString().toLatin1()).toStdString()
                                         : o.value(u"path").toString().toStdString(),
                        o.value(u"state").toString().toStdString()});
        if (rows.back().state == "changed") {
            EXPECT_TRUE(o.contains(u"old_size") || o.contains(u"old_time")) << text.substr(start, end - start);
        }
    }
    return rows;
}

// The rows of a compared grid: the state first, the tree from column `treeColumn` on: a name in
// the column of its depth, its stamp and, for a file, its size; folders as "* name *". The paths
// are rebuilt from the names down.
std::vector<Row> treeRows(const std::vector<std::vector<std::string>> &records, std::size_t treeColumn)
{
    static const std::map<std::string, std::string> states = {
        {"", "unchanged"}, {"追加", "added"}, {"削除", "removed"}, {"変更", "changed"}};
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(records.front().front(), "状態");
    std::vector<Row> rows;
    std::vector<std::string> names;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const std::vector<std::string> &cells = records[r];
        std::size_t last = cells.size() - 1;
        while (last > 0 && cells[last].empty())
            --last;
        const bool file = cells[last].find_first_not_of(" 0123456789") == std::string::npos;
        const std::size_t col = last - (file ? 2 : 1);  // the name's: treeColumn for depth 1
        std::string name = cells[col];
        if (!file && name.starts_with("* ") && name.ends_with(" *")) {
            name = name.substr(2, name.size() - 4);
        }
        if (name.starts_with('\''))
            name.erase(0, 1);  // the guard against a formula
        names.resize(col - treeColumn);
        names.push_back(name);
        std::string path;
        for (const std::string &n : names)
            path += (path.empty() ? "" : "/") + n;
        rows.push_back({path, states.at(cells[0])});
    }
    return rows;
}

// The CSV's rows: the tree from the second column.
std::vector<Row> csvRows(const std::string &text)
{
    return treeRows(parseCsv(text.substr(3)), 1);  // after the BOM
}

// The compared workbook's sheet: the state, the earlier stamp and size, then the tree.
constexpr std::size_t kBookTreeColumn = 3;

// The workbook's rows as treeRows reads them. Each row's cells take the colours of its state,
// and only a changed row shows an earlier stamp.
std::vector<Row> xlsxRows(const fs::path &book)
{
    static const std::map<std::string, std::pair<std::string, std::string>> colours = {
        {"", {"", ""}}, {"追加", {"FFE2EFDA", ""}}, {"削除", {"FFEDEDED", "FF808080"}}, {"変更", {"FFFFF2CC", ""}}};
    const SheetXml sheet = readSheetXml(zipEntry(book, "xl/worksheets/sheet1.xml"));
    const std::vector<CellLook> looks = readCellLooks(zipEntry(book, "xl/styles.xml"));
    const std::vector<std::vector<std::string>> records = sheet.records();
    EXPECT_EQ(std::vector<std::string>(records.front().begin(), records.front().begin() + 4),
              (std::vector<std::string>{"状態", "前回の日時", "前回のサイズ", "Tree 1"})) << book;
    for (const auto &[r, cells] : sheet.rows) {
        if (r == 1)
            continue;
        const std::string &state = cells.at(0).text;
        for (const auto &[c, cell] : cells) {
            SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
            if (std::size_t(cell.style) >= looks.size()) {
                ADD_FAILURE() << "style " << cell.style;
                continue;
            }
            EXPECT_EQ(looks[std::size_t(cell.style)].fill, colours.at(state).first) << state;
            EXPECT_EQ(looks[std::size_t(cell.style)].font, colours.at(state).second) << state;
        }
        const bool oldStamp = cells.contains(1) && !cells.at(1).text.empty();
        EXPECT_EQ(oldStamp, state == "変更") << "row " << r;
    }
    return treeRows(records, kBookTreeColumn);
}

std::string folderOf(const std::string &path)
{
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool inside(const std::string &path, const std::string &folder)
{
    return folder.empty() || path.starts_with(folder + "/");
}

// The order the search lists in is the folder's own; what the comparison fixes is the places:
// each row after its folder's row, and OLD's rows right after what the search lists in their
// folder, before anything outside it.
void checkPlaces(const std::vector<Row> &rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string folder = folderOf(rows[i].path);
        if (!folder.empty()) {
            const bool folderAbove = std::any_of(rows.begin(), rows.begin() + std::ptrdiff_t(i),
                                                 [&](const Row &r) { return r.path == folder; });
            EXPECT_TRUE(folderAbove) << rows[i];
        }
        if (rows[i].state != "removed")
            continue;
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[j].state != "removed" && inside(rows[j].path, folder))
                ADD_FAILURE() << rows[i] << " before " << rows[j];
            if (!inside(rows[j].path, folder))
                break;
        }
        if (i > 0 && !inside(rows[i - 1].path, folder) && rows[i - 1].path != folder)
            ADD_FAILURE() << rows[i] << " away from its folder, after " << rows[i - 1];
    }
}

std::vector<Row> sorted(std::vector<Row> rows)
{
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return std::tie(a.path, a.state) < std::tie(b.path, b.state);
    });
    return rows;
}

struct ChangeCase {
    const char *what;
    std::function<void(const fs::path &)> before, change;
    std::vector<Row> rows;
    std::vector<Row> lossyRows = {};      // when the earlier report shows names, not bytes
    bool changesOnly = false;
    std::function<void(const fs::path &)> touch = {};  // after the times are settled
};

void put(const fs::path &file, const std::string &bytes)
{
    writeAll(file, bytes);
}

std::string deepFolder(int levels)
{
    std::string path;
    for (int i = 1; i <= levels; ++i)
        path += (path.empty() ? "d" : "/d") + std::to_string(i);
    return path;
}

const std::vector<ChangeCase> &changeCases()
{
    static const std::vector<ChangeCase> cases = [] {
        std::vector<ChangeCase> c = {
            {"files added, removed, grown, shrunk and touched",
             [](const fs::path &r) {
                 put(r / "same.txt", "same");
                 put(r / "grows.txt", "a");
                 put(r / "shrinks.txt", "abcdef");
                 put(r / "touched.txt", "t");
                 put(r / "sub" / "gone.txt", "g");
                 put(r / "sub" / "stays.txt", "s");
             },
             [](const fs::path &r) {
                 put(r / "grows.txt", "abc");
                 put(r / "shrinks.txt", "ab");
                 fs::remove(r / "sub" / "gone.txt");
                 put(r / "sub" / "new.txt", "n");
             },
             {{"grows.txt", "changed"}, {"same.txt", "unchanged"}, {"shrinks.txt", "changed"},
              {"touched.txt", "changed"}, {"sub", "unchanged"}, {"sub/new.txt", "added"},
              {"sub/stays.txt", "unchanged"}, {"sub/gone.txt", "removed"}},
             {},
             false,
             [](const fs::path &r) { setTime(r / "touched.txt", kHourLater); }},
            {"a folder renamed: its entries removed and added",
             [](const fs::path &r) {
                 put(r / "old" / "x.txt", "x");
                 put(r / "old" / "y" / "z.txt", "z");
             },
             [](const fs::path &r) { fs::rename(r / "old", r / "new"); },
             {{"new", "added"}, {"new/x.txt", "added"}, {"new/y", "added"}, {"new/y/z.txt", "added"},
              {"old", "removed"}, {"old/x.txt", "removed"}, {"old/y", "removed"}, {"old/y/z.txt", "removed"}}},
            {"a file that became a folder",
             [](const fs::path &r) {
                 put(r / "a.txt", "a");
                 put(r / "thing", "was a file");
             },
             [](const fs::path &r) {
                 fs::remove(r / "thing");
                 put(r / "thing" / "inner.txt", "i");
             },
             {{"a.txt", "unchanged"}, {"thing", "added"}, {"thing/inner.txt", "added"}, {"thing", "removed"}}},
            {"names with formula characters",
             [](const fs::path &r) {
                 put(r / "=cmd", "1");
                 put(r / "+1", "1");
                 put(r / "=sub" / "-x", "1");
             },
             [](const fs::path &r) {
                 put(r / "=cmd", "12");
                 fs::remove(r / "+1");
                 put(r / "=sub" / "@new", "1");
             },
             {{"=cmd", "changed"}, {"=sub", "unchanged"}, {"=sub/-x", "unchanged"}, {"=sub/@new", "added"},
              {"+1", "removed"}}},
            // A CSV or a workbook shows bytes that are no UTF-8 as U+FFFD: a name whose bad bytes
            // changed looks the same there; JSON Lines keeps the bytes and tells it.
            {"a name that is no UTF-8 changed its bytes",
             [](const fs::path &r) {
                 put(r / "bad\xff.txt", "b");
                 put(r / "keep\xfd.txt", "k");
             },
             [](const fs::path &r) { fs::rename(r / "bad\xff.txt", r / "bad\xfe.txt"); },
             {{"bad\xfe.txt", "added"}, {"bad\xff.txt", "removed"}, {"keep\xfd.txt", "unchanged"}},
             {{"bad\xfe.txt", "unchanged"}, {"keep\xfd.txt", "unchanged"}}},
            {"a file removed in each of two folders: each back in its own",
             [](const fs::path &r) {
                 for (const char *f : {"one", "two"}) {
                     put(r / f / "stays.txt", "s");
                     put(r / f / "gone.txt", "g");
                 }
             },
             [](const fs::path &r) {
                 fs::remove(r / "one" / "gone.txt");
                 fs::remove(r / "two" / "gone.txt");
             },
             {{"one", "unchanged"}, {"one/stays.txt", "unchanged"}, {"one/gone.txt", "removed"},
              {"two", "unchanged"}, {"two/stays.txt", "unchanged"}, {"two/gone.txt", "removed"}}},
            {"changes only: the changed rows and their folders",
             [](const fs::path &r) {
                 put(r / "top.txt", "t");
                 put(r / "keep" / "a.txt", "a");
                 put(r / "keep" / "deep" / "b.txt", "b");
                 put(r / "keep" / "deep" / "c.txt", "c");
                 put(r / "other" / "c.txt", "c");
                 put(r / "gone" / "g.txt", "g");
             },
             [](const fs::path &r) {
                 put(r / "keep" / "deep" / "b.txt", "bigger");
                 fs::remove(r / "keep" / "deep" / "c.txt");
                 fs::remove_all(r / "gone");
             },
             {{"keep", "unchanged"}, {"keep/deep", "unchanged"}, {"keep/deep/b.txt", "changed"},
              {"keep/deep/c.txt", "removed"}, {"gone", "removed"}, {"gone/g.txt", "removed"}},
             {},
             true},
        };
        // 50 levels deep: a file added and one grown at the bottom, the folders above unchanged.
        ChangeCase deep{"50 levels deep",
                        [](const fs::path &r) { put(r / deepFolder(50) / "leaf.txt", "l"); },
                        [](const fs::path &r) {
                            put(r / deepFolder(50) / "leaf.txt", "longer");
                            put(r / deepFolder(50) / "new.txt", "n");
                        },
                        {}};
        for (int i = 1; i <= 50; ++i)
            deep.rows.push_back({deepFolder(i), "unchanged"});
        deep.rows.push_back({deepFolder(50) + "/leaf.txt", "changed"});
        deep.rows.push_back({deepFolder(50) + "/new.txt", "added"});
        c.push_back(std::move(deep));
        return c;
    }();
    return cases;
}

class CompareTest : public CliTest {};

// Each case's earlier report in each form, compared into CSV and JSON Lines, each read back.
TEST_F(CompareTest, TreeChangesReadBackFromTheComparedReport)
{
    const std::vector<const char *> oldForms = {"old.xlsx", "old.csv", "old.jsonl"};
    for (const ChangeCase &c : changeCases()) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_tree);
        fs::create_directories(m_tree);
        c.before(m_tree);
        settle(m_tree);
        for (const char *old : oldForms)
            ASSERT_EQ(run({"--quiet", "--all", "--times", m_tree.string(), "-o", out(old).string()}).code, 0) << old;
        c.change(m_tree);
        settle(m_tree);
        if (c.touch)
            c.touch(m_tree);
        for (const char *old : oldForms) {
            const bool lossy = !std::string_view(old).ends_with(".jsonl");
            for (const char *target : {"new.csv", "new.jsonl", "new.xlsx"}) {
                SCOPED_TRACE(std::string(old) + " -> " + target);
                std::vector<std::string> args{"--all", m_tree.string(), "--compare", out(old).string(), "-o",
                                              out(target).string()};
                if (c.changesOnly)
                    args.push_back("--changes-only");
                const Result r = run(args);
                ASSERT_EQ(r.code, 0) << r.err;
                EXPECT_NE(r.err.find("比較: 前回"), std::string::npos) << r.err;
                const bool csv = std::string_view(target).ends_with(".csv");
                const bool xlsx = std::string_view(target).ends_with(".xlsx");
                std::vector<Row> expected = lossy && !c.lossyRows.empty() ? c.lossyRows : c.rows;
                for (Row &row : expected)
                    if (csv || xlsx || (lossy && row.state == "removed"))
                        row.path = shown(row.path);  // the CSV's text; OLD's bytes are lost
                const std::vector<Row> rows = xlsx  ? xlsxRows(out(target))
                                              : csv ? csvRows(readAll(out(target)))
                                                    : jsonlRows(readAll(out(target)));
                EXPECT_EQ(sorted(rows), sorted(expected));
                checkPlaces(rows);
            }
        }
    }
}

// The summary's counts, and nothing on standard error with -q.
TEST_F(CompareTest, TheSummaryCountsTheChanges)
{
    file("a.txt", "a");
    file("sub/b.txt", "bb");
    file("sub/c.txt", "c");
    settle(m_tree);
    ASSERT_EQ(run({"--quiet", "--all", m_tree.string(), "-o", out("old.jsonl").string()}).code, 0);
    file("sub/b.txt", "bbbbbb");
    fs::remove(m_tree / "sub" / "c.txt");
    file("sub/d.txt", "ddd");
    settle(m_tree);
    const Result r = run({"--all", m_tree.string(), "--compare", out("old.jsonl").string(), "-o", out("new.jsonl").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("追加 1 件 +3 バイト、削除 1 件 -1 バイト、変更 1 件（大きく 1 件 +4）（変化なし 2 件）"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("    sub: 追加 1 件 +3 バイト、削除 1 件 -1 バイト、変更 1 件（大きく 1 件 +4）"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("    +6 バイト  sub"), std::string::npos) << r.err;
    const Result quiet = run({"-q", "--all", m_tree.string(), "--compare", out("old.jsonl").string(), "-o",
                              out("new2.jsonl").string()});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
}

// A compared report (its state column or field, its removed rows) serves as the next month's
// earlier report: the same tree again shows no change.
TEST_F(CompareTest, AComparedReportIsTheNextEarlierReport)
{
    file("a.txt", "a");
    file("sub/gone.txt", "g");
    file("sub/stays.txt", "s");
    settle(m_tree);
    ASSERT_EQ(run({"--quiet", "--all", m_tree.string(), "-o", out("old.jsonl").string()}).code, 0);
    fs::remove(m_tree / "sub" / "gone.txt");
    settle(m_tree);
    for (const char *form : {"csv", "jsonl", "xlsx"}) {
        SCOPED_TRACE(form);
        const std::string compared = out(std::string("compared.") + form).string();
        ASSERT_EQ(run({"-q", "--all", m_tree.string(), "--compare", out("old.jsonl").string(), "-o", compared}).code, 0);
        const std::string text =
            std::string(form) == "xlsx" ? zipEntry(compared, "xl/worksheets/sheet1.xml") : readAll(compared);
        EXPECT_NE(text.find(std::string(form) == "jsonl" ? "removed" : "削除"), std::string::npos);
        const Result again = run({"--all", m_tree.string(), "--compare", compared, "-o", out(std::string("again.") + form).string()});
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_NE(again.err.find("  変化なし（3 件）"), std::string::npos) << again.err;
    }
}

// An earlier report that cannot be used, whatever the format asked for: a usage error naming the
// file, and no file written.
TEST_F(CompareTest, AnEarlierReportThatCannotBeUsedIsAUsageError)
{
    file("a.txt", "a");
    file("sub/b.txt", "b");
    ASSERT_EQ(run({"--quiet", "--all", m_tree.string(), "-o", out("good.xlsx").string()}).code, 0);
    const std::string book = readAll(out("good.xlsx"));
    const fs::path bad = m_dir / "bad";
    struct Case {
        const char *what;
        std::string bytes;  // written as the earlier report; none: the file is missing
        const char *says;
        const char *target = "new.csv";
    };
    const std::vector<Case> cases = {
        {"not a report", "hello, world\r\n", "以前の検索結果として読み込めません"},
        {"a damaged workbook", book.substr(0, book.size() / 2), "以前の検索結果として読み込めません"},
        {"a CSV of another tree shape", "Tree 1,Tree 2,Tree 3\r\na.txt,,\r\n,,deep.txt\r\n", "2 階層以上深い"},
        {"JSON Lines that are no entries", "{\"path\":\"a.txt\",\"kind\":\"file\",\"depth\":1}\n{\"oops\n",
         "JSON Lines の 2 行目"},
        {"a missing file", "", "bad"},
        {"not a report, a workbook to write", "hello, world\r\n", "以前の検索結果として読み込めません", "new.xlsx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(bad);
        if (!c.bytes.empty()) {
            writeAll(bad, c.bytes);
        }
        const Result r = run({"--all", m_tree.string(), "--compare", bad.string(), "-o", out(c.target).string()});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("「" + bad.string() + "」"), std::string::npos) << r.err;
        EXPECT_EQ(outputFiles(), std::vector<std::string>{"good.xlsx"});
    }
    EXPECT_EQ(run({"--all", m_tree.string(), "--changes-only", "-o", out("x.csv").string()}).code, 2);
}

// The sheet's row of `path` (as treeRows rebuilds it), from 1; 0 when none.
int sheetRowOf(const std::vector<Row> &rows, const std::string &path, const std::string &state)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == Row{path, state})
            return int(i) + 2;  // below the header
    return 0;
}

// A changed row shows OLD's stamp and size before the tree, its new ones in the tree; read back
// as the next earlier report, the workbook gives the new ones.
TEST_F(CompareTest, AChangedRowShowsItsEarlierSizeApartFromItsNewOne)
{
    file("grows.txt", "a");
    file("shrinks.txt", "abcdef");
    file("sub/same.txt", "s");
    settle(m_tree);
    ASSERT_EQ(run({"--quiet", "--all", m_tree.string(), "-o", out("old.jsonl").string()}).code, 0);
    file("grows.txt", "abc");
    file("shrinks.txt", "ab");
    settle(m_tree);
    ASSERT_EQ(run({"-q", "--all", m_tree.string(), "--compare", out("old.jsonl").string(), "-o",
                   out("new.xlsx").string()}).code, 0);
    const SheetXml sheet = readSheetXml(zipEntry(out("new.xlsx"), "xl/worksheets/sheet1.xml"));
    const std::vector<Row> rows = xlsxRows(out("new.xlsx"));
    struct Case {
        const char *path, *oldSize, *newSize;
    };
    for (const Case &c : {Case{"grows.txt", "        1", "        3"}, Case{"shrinks.txt", "        6", "        2"}}) {
        SCOPED_TRACE(c.path);
        const int r = sheetRowOf(rows, c.path, "changed");
        ASSERT_GT(r, 0);
        const std::map<int, SheetCell> &cells = sheet.rows.at(r);
        EXPECT_EQ(cells.at(1).text.size(), std::string("2026.03.01 10:00").size());
        EXPECT_EQ(cells.at(2).text, c.oldSize);
        EXPECT_EQ(cells.at(int(kBookTreeColumn) + 2).text, c.newSize);  // after the name and stamp
    }
    const Result again = run({"--all", m_tree.string(), "--compare", out("new.xlsx").string(), "-o", out("again.csv").string()});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("  変化なし（4 件）"), std::string::npos) << again.err;
}

// The sheet 「比較」: both dates, the counts and bytes in all and per top-level entry, the
// folders grown most, as numbers.
TEST_F(CompareTest, TheComparisonSheetSumsUpTheChanges)
{
    file("a.txt", "a");
    file("sub/b.txt", "bb");
    file("sub/c.txt", "c");
    file("other/x.txt", "xxxxx");
    settle(m_tree);
    ASSERT_EQ(run({"--quiet", "--all", m_tree.string(), "-o", out("old.jsonl").string()}).code, 0);
    file("sub/b.txt", "bbbbbb");
    fs::remove(m_tree / "sub" / "c.txt");
    file("sub/d.txt", "ddd");
    file("other/x.txt", "x");
    settle(m_tree);
    ASSERT_EQ(run({"-q", "--all", m_tree.string(), "--compare", out("old.jsonl").string(), "-o",
                   out("new.xlsx").string()}).code, 0);
    EXPECT_NE(zipEntry(out("new.xlsx"), "xl/workbook.xml").find("<sheet name=\"比較\""), std::string::npos);
    const SheetXml sheet = readSheetXml(zipEntry(out("new.xlsx"), "xl/worksheets/sheet2.xml"));
    std::map<std::string, std::vector<std::string>> byName;  // column A -> the rest, the first row of each
    for (const std::vector<std::string> &record : sheet.records())
        if (!record.empty())
            byName.emplace(record.front(), std::vector<std::string>(record.begin() + 1, record.end()));
    ASSERT_TRUE(byName.contains("前回")) << zipEntry(out("new.xlsx"), "xl/worksheets/sheet2.xml");
    EXPECT_EQ(byName["前回"].at(0).size(), std::string("2026-03-01 10:00").size());  // OLD's file time
    EXPECT_EQ(byName["前回"].at(1), out("old.jsonl").string());
    EXPECT_EQ(byName["今回"].at(1), m_tree.string());
    // added, bytes, removed, bytes, changed, grown, bytes, shrunk, bytes, unchanged, net bytes
    const std::vector<std::pair<std::string, std::vector<std::string>>> counts = {
        {"全体", {"1", "3", "1", "1", "2", "1", "4", "1", "4", "3", "2"}},
        {"sub", {"1", "3", "1", "1", "1", "1", "4", "0", "0", "1", "6"}},
        {"other", {"0", "0", "0", "0", "1", "0", "0", "1", "4", "1", "-4"}},
        {"（直下のファイル）", {"0", "0", "0", "0", "0", "0", "0", "0", "0", "1", "0"}},
    };
    for (const auto &[name, values] : counts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(byName[name], values);
    }
    // The folders grown most: a heading, then each with its bytes; "other" shrank.
    const std::vector<std::vector<std::string>> records = sheet.records();
    const auto heading = std::find_if(records.begin(), records.end(), [](const std::vector<std::string> &r) {
        return !r.empty() && r.front().starts_with("増えたフォルダー");
    });
    ASSERT_NE(heading, records.end());
    ASSERT_EQ(records.end() - heading, 2);
    EXPECT_EQ(*(heading + 1), (std::vector<std::string>{"sub", "6"}));
}

// --outline, --hyperlinks and --filter count the sheet's own rows: OLD's rows put back shift
// the rows after them, and get no link.
TEST_F(CompareTest, OutlineLinksAndFilterFollowTheRowsPutBack)
{
    file("a.txt", "a");
    file("sub/gone.txt", "g");
    file("sub/deep/c.txt", "c");
    file("sub/deep/gone/x.txt", "x");
    file("z.txt", "z");
    settle(m_tree);
    ASSERT_EQ(run({"--quiet", "--all", m_tree.string(), "-o", out("old.xlsx").string()}).code, 0);
    fs::remove(m_tree / "sub" / "gone.txt");
    fs::remove_all(m_tree / "sub" / "deep" / "gone");
    file("sub/deep/new.txt", "n");
    settle(m_tree);
    ASSERT_EQ(run({"-q", "--all", "--outline", "--hyperlinks", "--filter", m_tree.string(), "--compare",
                   out("old.xlsx").string(), "-o", out("new.xlsx").string()}).code, 0);
    const SheetXml sheet = readSheetXml(zipEntry(out("new.xlsx"), "xl/worksheets/sheet1.xml"));
    std::map<std::string, std::string> targets;  // relation id -> URL
    QXmlStreamReader rels(QByteArray::fromStdString(zipEntry(out("new.xlsx"), "xl/worksheets/_rels/sheet1.xml.rels")));
    while (!rels.atEnd())
        if (rels.readNext() == QXmlStreamReader::StartElement && rels.name() == u"Relationship")
            targets[rels.attributes().value(QLatin1StringView("Id")).toString().toStdString()] =
                rels.attributes().value(QLatin1StringView("Target")).toString().toStdString();
    const std::vector<Row> rows = xlsxRows(out("new.xlsx"));
    ASSERT_GE(sheetRowOf(rows, "sub/deep/gone/x.txt", "removed"), 2);
    EXPECT_NE(sheetRowOf(rows, "sub/deep/new.txt", "added"), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int r = int(i) + 2;
        SCOPED_TRACE(rows[i].path);
        const int depth = int(std::count(rows[i].path.begin(), rows[i].path.end(), '/')) + 1;
        EXPECT_EQ(sheet.levels.contains(r) ? sheet.levels.at(r) : 0, depth - 1);
        const std::string cell = std::string(1, char('A' + kBookTreeColumn + std::size_t(depth) - 1)) + std::to_string(r);
        if (rows[i].state == "removed") {
            EXPECT_FALSE(sheet.links.contains(cell));
            continue;
        }
        ASSERT_TRUE(sheet.links.contains(cell)) << cell;
        EXPECT_TRUE(targets[sheet.links.at(cell)].ends_with("tree/" + rows[i].path)) << targets[sheet.links.at(cell)];
    }
    EXPECT_EQ(sheet.links.size(), std::size_t(std::count_if(rows.begin(), rows.end(),
                                                             [](const Row &r) { return r.state != "removed"; })));
    EXPECT_TRUE(sheet.filter.starts_with("A1:")) << sheet.filter;
    EXPECT_TRUE(sheet.filter.ends_with(std::to_string(rows.size() + 1))) << sheet.filter;
}

}  // namespace
