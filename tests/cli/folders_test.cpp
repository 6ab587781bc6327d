// Quillmark tests — quillmark-export with several folders in one run: a sheet each in the
// workbook (names kept valid and unique), the folder named on every CSV and JSON Lines row, the
// limits per folder, and the runs refused or failed before anything is written.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The texts of each row of a sheet's XML, empty cells left out (inline strings, as the command
// writes them).
Rows sheetRows(const std::string &xml)
{
    static const std::regex row("<row [^>]*>(.*?)</row>");
    static const std::regex text("<t(?: [^>]*)?>([^<]*)</t>");
    Rows rows;
    for (auto r = std::sregex_iterator(xml.begin(), xml.end(), row); r != std::sregex_iterator(); ++r) {
        const std::string cells = (*r)[1];
        rows.emplace_back();
        for (auto t = std::sregex_iterator(cells.begin(), cells.end(), text); t != std::sregex_iterator(); ++t)
            rows.back().push_back((*t)[1]);
    }
    return rows;
}

// The sheets' names, in the order of their tabs.
std::vector<std::string> sheetNames(const fs::path &book)
{
    static const std::regex sheet("<sheet name=\"([^\"]*)\"");
    const std::string xml = zipEntry(book, "xl/workbook.xml");
    std::vector<std::string> names;
    for (auto s = std::sregex_iterator(xml.begin(), xml.end(), sheet); s != std::sregex_iterator(); ++s)
        names.push_back((*s)[1]);
    return names;
}

std::string sheetXml(const fs::path &book, std::size_t index)
{
    return zipEntry(book, "xl/worksheets/sheet" + std::to_string(index + 1) + ".xml");
}

// The data rows sorted: the walker's order is the file system's.
Rows sortedData(Rows rows)
{
    if (!rows.empty())
        rows.erase(rows.begin());
    std::sort(rows.begin(), rows.end());
    return rows;
}

class FoldersTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        settings("FldrStr=*\nExtend=*.*\nTmStamp=0\nFldrNam=1\n");
    }
    fs::path folder(const std::string &rel) const { return m_tree / rel; }
};

// Two and three folders into one workbook: a sheet each, in the order given, named after the
// folder and made valid and unique; each sheet holds its own folder's rows under its own header.
TEST_F(FoldersTest, EachFolderGetsItsOwnSheet)
{
    const std::string longName(40, 'L');
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> folders;  // folder below the tree, a file in it
        std::vector<std::string> sheets;
    };
    const Case cases[] = {
        {"two", {{"alpha", "a.txt"}, {"beta", "b.txt"}}, {"alpha", "beta"}},
        {"three named alike",
         {{"p/data", "p.txt"}, {"q/data", "q.txt"}, {"r/DATA", "r.txt"}},
         {"data", "data (2)", "DATA (3)"}},
        {"long and forbidden characters",
         {{longName, "l.txt"}, {"q/" + longName + "x", "m.txt"}, {"x[1]:*?\\y", "f.txt"}},
         {std::string(31, 'L'), std::string(27, 'L') + " (2)", "x_1_____y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--quiet", "-o", out(c.what + ".xlsx").string()};
        for (const auto &[dir, name] : c.folders) {
            file(dir + "/" + name);
            file(dir + "/sub/in-" + name);
            args.push_back(folder(dir).string());
        }
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const fs::path book = out(c.what + ".xlsx");
        ASSERT_EQ(sheetNames(book), c.sheets);
        for (std::size_t i = 0; i < c.folders.size(); ++i) {
            const std::string &name = c.folders[i].second;
            const Rows rows = sheetRows(sheetXml(book, i));
            ASSERT_FALSE(rows.empty()) << i;
            EXPECT_EQ(rows.front(), (std::vector<std::string>{"Tree 1", "Tree 2"})) << i;
            EXPECT_EQ(sortedData(rows), (Rows{{"* sub *"}, {"* sub *", "in-" + name}, {name}})) << i;
        }
    }
}

// The sheet options reach every sheet, and the first sheet, written ahead while the search runs
// (more rows than one band), comes out whole beside the sheets after it.
TEST_F(FoldersTest, EverySheetIsAWholeSheet)
{
    constexpr int kManyFiles = 5000;  // more than one band of rows, so the first sheet is written ahead
    for (int i = 0; i < kManyFiles; ++i)
        file("big/f" + std::to_string(i) + ".txt");
    file("small/s.txt");
    file("small/deep/er/t.txt");
    const Rows small = {{"* deep *"}, {"* deep *", "* er *"}, {"* deep *", "* er *", "t.txt"}, {"s.txt"}};
    // The big folder first is written ahead; after a small one it is not, and must not disturb the first.
    for (const bool bigFirst : {true, false}) {
        SCOPED_TRACE(bigFirst ? "big first" : "big second");
        const std::vector<std::string> order = bigFirst ? std::vector<std::string>{"big", "small"}
                                                        : std::vector<std::string>{"small", "big"};
        const Result r = run({folder(order[0]).string(), folder(order[1]).string(), "--quiet", "-o", out("a.xlsx").string()});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(sheetNames(out("a.xlsx")), order);
        const std::size_t big = bigFirst ? 0 : 1;
        EXPECT_EQ(sheetRows(sheetXml(out("a.xlsx"), big)).size(), std::size_t(kManyFiles) + 1);
        EXPECT_EQ(sortedData(sheetRows(sheetXml(out("a.xlsx"), 1 - big))), small);
    }

    const Result options = run({folder("small").string(), folder("big").string(), "--quiet", "--freeze", "--filter",
                                "--outline", "--hyperlinks", "-o", out("o.xlsx").string()});
    ASSERT_EQ(options.code, 0) << options.err;
    const struct {
        std::size_t sheet;
        int rows;
    } sheets[] = {{0, 4}, {1, kManyFiles}};
    for (const auto &s : sheets) {
        SCOPED_TRACE(s.sheet);
        const std::string xml = sheetXml(out("o.xlsx"), s.sheet);
        EXPECT_NE(xml.find("state=\"frozen\""), std::string::npos);
        // The filter spans this sheet's own rows.
        const std::regex filter("<autoFilter ref=\"A1:[A-Z]+" + std::to_string(s.rows + 1) + "\"");
        EXPECT_TRUE(std::regex_search(xml, filter)) << xml.substr(0, 600);
        const std::string rels = zipEntry(out("o.xlsx"), "xl/worksheets/_rels/sheet" + std::to_string(s.sheet + 1) + ".xml.rels");
        EXPECT_NE(rels.find("file:///"), std::string::npos);
    }
    EXPECT_NE(sheetXml(out("o.xlsx"), 0).find("outlineLevel=\"2\""), std::string::npos);
}

// CSV: a first column 「フォルダー」 with the folder searched (absolute), one header row, every
// record as wide as the widest folder's; JSON Lines: "root" first on every line, "path" below it.
TEST_F(FoldersTest, CsvAndJsonLinesNameTheFolderOfEachRow)
{
    file("one/a.txt");
    file("two/deep/er/b.txt");
    const std::string one = folder("one").string(), two = folder("two").string();
    // A relative folder is named absolute.
    const std::string relativeTwo = fs::relative(folder("two"), fs::current_path()).string();
    const Rows oneRows = {{one, "a.txt", "", ""}};
    const Rows twoRows = {
        {two, "* deep *", "", ""},
        {two, "* deep *", "* er *", ""},
        {two, "* deep *", "* er *", "b.txt"},
    };
    // The widest folder first or last: the header and every record reach its last column.
    for (const bool deepFirst : {false, true}) {
        SCOPED_TRACE(deepFirst ? "deep first" : "deep last");
        const Result csv = run({deepFirst ? relativeTwo : one, deepFirst ? one : relativeTwo, "--quiet", "-o",
                                out("f.csv").string()});
        ASSERT_EQ(csv.code, 0) << csv.err;
        Rows expected = {{"フォルダー", "Tree 1", "Tree 2", "Tree 3"}};
        for (const Rows *part : deepFirst ? std::vector{&twoRows, &oneRows} : std::vector{&oneRows, &twoRows})
            expected.insert(expected.end(), part->begin(), part->end());
        EXPECT_EQ(parseCsv(readAll(out("f.csv")).substr(3)), expected);
    }

    for (const bool toStdout : {false, true}) {
        SCOPED_TRACE(toStdout ? "-o -" : "-o FILE");
        const std::string target = toStdout ? "-" : out("f.jsonl").string();
        const Result r = runCapturing({one, two, "--quiet", "--no-times", "--format", "jsonl", "-o", target});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string text = toStdout ? r.out : readAll(out("f.jsonl"));
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        const std::vector<std::string> want = {
            R"({"root":")" + one + R"(","path":"a.txt","kind":"file","depth":1})",
            R"({"root":")" + two + R"(","path":"deep","kind":"folder","depth":1})",
            R"({"root":")" + two + R"(","path":"deep/er","kind":"folder","depth":2})",
            R"({"root":")" + two + R"(","path":"deep/er/b.txt","kind":"file","depth":3})",
        };
        EXPECT_EQ(lines, want);
    }
}

// A report of several folders, in each form, is no earlier report of one of them: a comparison
// with it is refused, naming the file, rather than held against the first folder's rows.
TEST_F(FoldersTest, AReportOfSeveralFoldersIsNoEarlierReportOfOne)
{
    file("one/a.txt");
    file("two/b.txt");
    const std::string one = folder("one").string(), two = folder("two").string();
    for (const char *name : {"both.xlsx", "both.csv", "both.jsonl"}) {
        SCOPED_TRACE(name);
        const Result written = run({one, two, "--quiet", "-o", out(name).string()});
        ASSERT_EQ(written.code, 0) << written.err;
        const Result r = run({one, "--quiet", "--compare", out(name).string(), "-o", out("c.csv").string()});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("「" + out(name).string() + "」"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("フォルダーをまとめて書き出した結果です"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out("c.csv")));
    }
    // A workbook's own summing-up sheets are no folders of it.
    ASSERT_EQ(run({one, "--all", "--summary", "--quiet", "-o", out("sum.xlsx").string()}).code, 0);
    const Result r = run({one, "--all", "--quiet", "--compare", out("sum.xlsx").string(), "-o", out("c.xlsx").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const Result again = run({one, "--all", "--quiet", "--compare", out("c.xlsx").string(), "-o", out("d.csv").string()});
    EXPECT_EQ(again.code, 0) << again.err;
}

// The row limit holds for each folder on its own, and standard error names each folder that met it.
TEST_F(FoldersTest, TheRowLimitIsPerFolder)
{
    for (const char *name : {"a", "b", "c", "d"}) {
        file(std::string("x/") + name + ".txt");
        file(std::string("y/") + name + ".txt");
    }
    file("z/only.txt");
    const std::vector<std::string> folders = {folder("x").string(), folder("y").string(), folder("z").string()};
    for (const char *format : {"xlsx", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        const fs::path target = out(std::string("l.") + format);
        std::vector<std::string> args = {"--quiet", "--max-rows", "2", "-o", target.string()};
        args.insert(args.end(), folders.begin(), folders.end());
        const Result r = run(args);
        EXPECT_EQ(r.code, 5) << r.err;
        for (const char *capped : {"x", "y"})
            EXPECT_NE(r.err.find("「" + folder(capped).string() + "」: 検索結果が 2 行に達したため"), std::string::npos)
                << r.err;
        EXPECT_EQ(r.err.find(folder("z").string()), std::string::npos) << r.err;
        std::map<std::string, int> rowsPerFolder;
        if (std::string(format) == "xlsx") {
            for (std::size_t i = 0; i < folders.size(); ++i)
                rowsPerFolder[folders[i]] = int(sheetRows(sheetXml(target, i)).size()) - 1;
        } else if (std::string(format) == "csv") {
            const Rows records = parseCsv(readAll(target).substr(3));
            for (std::size_t i = 1; i < records.size(); ++i)
                ++rowsPerFolder[records[i][0]];
        } else {
            std::istringstream in(readAll(target));
            for (std::string line; std::getline(in, line);)
                for (const std::string &f : folders)
                    if (line.starts_with(R"({"root":")" + f + "\""))
                        ++rowsPerFolder[f];
        }
        EXPECT_EQ(rowsPerFolder, (std::map<std::string, int>{{folders[0], 2}, {folders[1], 2}, {folders[2], 1}}));
    }
}

// A folder that cannot be searched fails the whole run before anything is written (exit 3, the
// last report left as it was); folders given twice or one inside another, several folders without
// -o, and --compare with several are usage errors (exit 2), each said naming what is wrong.
TEST_F(FoldersTest, RunsRefusedBeforeAnythingIsWritten)
{
    file("a/x.txt");
    file("b/y.txt");
    file("a/inner/z.txt");
    fs::create_symlink(folder("a"), folder("link-to-a"));
    const std::string a = folder("a").string(), b = folder("b").string();
    const std::string missing = folder("missing").string();
    struct Case {
        std::string what;
        std::vector<std::string> args;
        int code;
        std::string said;  // a part of the message
    };
    const Case cases[] = {
        {"missing among several", {a, missing, b}, 3, "「" + missing + "」"},
        {"missing last", {a, b, missing}, 3, "「" + missing + "」"},
        {"the same twice", {a, b, a}, 2, "同じフォルダー"},
        {"the same through a link", {a, folder("link-to-a").string()}, 2, "「" + folder("link-to-a").string() + "」"},
        {"one inside another", {folder("a/inner").string(), a}, 2, "「" + folder("a/inner").string() + "」は「" + a + "」の中"},
    };
    for (const char *format : {"xlsx", "csv", "jsonl"})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what + " " + format);
            const fs::path target = out(std::string("r.") + format);
            writeAll(target, "last report");
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--quiet", "-o", target.string()});
            const Result r = run(args);
            EXPECT_EQ(r.code, c.code) << r.err;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
            EXPECT_EQ(readAll(target), "last report");
            EXPECT_EQ(outputFiles(), std::vector<std::string>{target.filename().string()});
            fs::remove(target);
        }
    const Case usage[] = {
        {"no -o", {a, b}, 2, "-o"},
        {"--compare", {a, b, "--compare", out("old.csv").string(), "-o", out("c.csv").string()}, 2, "--compare"},
    };
    for (const Case &c : usage) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(outputFiles().empty());
    }
}

// A folder nobody may read inside one of several: every folder is still written, standard error
// names the unreadable one and counts all of them, exit 6; with the row limit met elsewhere too.
TEST_F(FoldersTest, AnIncompleteFolderAmongSeveral)
{
    file("a/locked/secret.txt");
    file("b/one.txt");
    file("b/two.txt");
    file("c/locked/secret.txt");
    for (const char *locked : {"a/locked", "c/locked"})
        ::chmod(folder(locked).c_str(), 0700);
    const std::vector<std::string> folders = {folder("a").string(), folder("b").string(), folder("c").string()};
    struct Case {
        std::vector<std::string> options;
        bool capped;
    };
    const Case cases[] = {{{}, false}, {{"--max-rows", "1"}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capped ? "with the row limit" : "alone");
        std::vector<std::string> args = {"--quiet", "-o", out("i.xlsx").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), folders.begin(), folders.end());
        const Result r = runAsNobody(args);
        EXPECT_EQ(r.code, 6) << r.err;
        for (const char *locked : {"a/locked", "c/locked"})
            EXPECT_NE(r.err.find("「" + folder(locked).string() + "」の中を読めなかった"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("読めなかったフォルダーが 2 個"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("「" + folder("b").string() + "」: 検索結果が") != std::string::npos, c.capped) << r.err;
        EXPECT_EQ(sheetNames(out("i.xlsx")), (std::vector<std::string>{"a", "b", "c"}));
        const Rows b = sheetRows(sheetXml(out("i.xlsx"), 1));
        EXPECT_EQ(b.size(), c.capped ? 2u : 3u);
    }
}

}  // namespace
