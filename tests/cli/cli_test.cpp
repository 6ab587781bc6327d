// Quillmark tests — quillmark-export as a process: its files read back, its exit codes and
// messages, Ctrl-C and a folder that never answers (a latencyfs mount).
#include "CliRun.h"
#include "LatencyMount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST_F(CliTest, CsvReadsBackWithTheWindowsColumnsAndFormulaGuard)
{
    file("a,b.txt");
    file("say \"hi\".txt");
    file("=SUM(A1).txt");
    file("+1.txt");
    file("-rf.txt");
    file("@cmd.txt");
    file("日本語.txt");
    file("sub/inner.txt");
    file("sub/deeper/leaf.txt");  // a column more once the search is past the rows above
    settings("FldrStr=*\nExtend=*.*\nTmStamp=0\nFldrNam=1\n");
    const Result r = run({m_tree.string(), "-o", out("list.csv").string(), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = readAll(out("list.csv"));
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    const auto rows = parseCsv(text.substr(3));
    std::vector<std::vector<std::string>> expected = {
        {"Tree 1", "Tree 2", "Tree 3"},
        {"'+1.txt", "", ""},
        {"'-rf.txt", "", ""},
        {"'=SUM(A1).txt", "", ""},
        {"'@cmd.txt", "", ""},
        {"a,b.txt", "", ""},
        {"say \"hi\".txt", "", ""},
        {"日本語.txt", "", ""},
        {"* sub *", "", ""},
        {"* sub *", "inner.txt", ""},
        {"* sub *", "* deeper *", ""},
        {"* sub *", "* deeper *", "leaf.txt"},
    };
    // The walker's order is the file system's: the top folder's files compare as a set.
    ASSERT_EQ(rows.size(), expected.size());
    auto sorted = [](std::vector<std::vector<std::string>> v) {
        std::sort(v.begin() + 1, v.begin() + 8);
        return v;
    };
    EXPECT_EQ(sorted(rows), sorted(expected));
    EXPECT_NE(text.find("\"a,b.txt\""), std::string::npos);
    EXPECT_NE(text.find("\"say \"\"hi\"\".txt\""), std::string::npos);
}

TEST_F(CliTest, FormulaLikeNamesAreTextCellsInTheWorkbook)
{
    file("=1+2.txt");
    file("@x.txt");
    const Result r = run({m_tree.string(), "-o", out("list.xlsx").string(), "--all"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string sheet = zipEntry(out("list.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<t>=1+2.txt</t>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<t>@x.txt</t>"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("<f>"), std::string::npos) << sheet;
}

// Settings come from the window's file and the options override them for one run; the file
// itself is never written.
TEST_F(CliTest, SettingsFileAndOverrides)
{
    file("a.txt");
    file("b.dll");
    file("sub/c.txt");
    const std::string ini = "FldrStr=#\nExtend=DLL\nTmStamp=0\nFldrNam=0\n";
    settings(ini);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> lines;  // the CSV's lines after the BOM, in any order
    };
    const Case cases[] = {
        {{}, {"# sub #,", "Tree 1,Tree 2", "b.dll,"}},
        {{"--ext", "TXT"}, {",c.txt", "# sub #,", "Tree 1,Tree 2", "a.txt,"}},
        {{"--all", "--ancestors", "--marker", "<>"}, {"<> sub <>,", "<> sub <>,c.txt", "Tree 1,Tree 2", "a.txt,", "b.dll,"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {m_tree.string(), "-o", out("s.csv").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::istringstream in(readAll(out("s.csv")).substr(3));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.size() - 1));
        std::vector<std::string> expected = c.lines;
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << c.options.size();
    }
    // Time stamps and sizes: two more columns, the size right-aligned in nine characters.
    const Result r = run({m_tree.string(), "-o", out("t.csv").string(), "--times", "--all", "--no-ancestors"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(readAll(out("t.csv")).find("a.txt,") , std::string::npos);
    EXPECT_NE(readAll(out("t.csv")).find(",        1"), std::string::npos) << readAll(out("t.csv"));
    EXPECT_EQ(readAll(m_dir / "bin" / "Quillmark.ini"), "[Quillmark]\n" + ini);
}

TEST_F(CliTest, RowLimitWritesWhatItHasAndSaysSo)
{
    for (const char *name : {"a", "b", "c", "d", "e"})
        file(std::string(name) + ".txt");
    const Result r = run({m_tree.string(), "-o", out("l.csv").string(), "--all", "--max-rows", "3"});
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("3 行に達したため"), std::string::npos) << r.err;
    EXPECT_EQ(parseCsv(readAll(out("l.csv")).substr(3)).size(), 4u);  // header and three rows

    const Result xlsx = run({m_tree.string(), "-o", out("l.xlsx").string(), "--all", "--max-rows", "2"});
    EXPECT_EQ(xlsx.code, 5);
    const std::string sheet = zipEntry(out("l.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<row r=\"3\""), std::string::npos);
    EXPECT_EQ(sheet.find("<row r=\"4\""), std::string::npos);
}

// Usage errors, a folder that cannot be searched and an output that cannot be written: each its
// own exit code, a message naming what failed, and no file left behind.
TEST_F(CliTest, FailuresHaveTheirOwnCodesAndLeaveNothing)
{
    file("a.txt");
    fs::create_directories(out("taken.xlsx"));
    const std::string missing = (m_dir / "no such folder").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{}, 2, "フォルダーを指定してください"},
        {{m_tree.string(), "--bogus"}, 2, "不明なオプションです: --bogus"},
        {{m_tree.string(), "--max-rows", "0"}, 2, "--max-rows"},
        {{m_tree.string(), "--format", "ods"}, 2, "--format"},
        {{m_tree.string(), "--max-rows", "1048576"}, 2, "1048575"},
        {{missing, "-o", out("x.xlsx").string()}, 3, "フォルダー「" + missing + "」を開けません。"},
        {{(m_tree / "a.txt").string(), "-o", out("x.xlsx").string()}, 3, "ディレクトリではありません"},
        {{m_tree.string(), "-o", (m_dir / "out/none/x.xlsx").string()}, 4,
         "ファイル「" + (m_dir / "out/none/x.xlsx").string() + "」に書き込めません。"},
        {{m_tree.string(), "-o", out("taken.xlsx").string()}, 4, "ファイル「" + out("taken.xlsx").string() + "」"},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(outputFiles(), std::vector<std::string>{"taken.xlsx"});
    }
    // The version and the help go to standard output alone.
    const Result version = runCapturing({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "quillmark-export " QM_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");
    const Result help = runCapturing({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "使い方: quillmark-export [オプション] フォルダー [-o ファイル]");
    EXPECT_NE(help.out.find("\n  -h, --help              この説明を表示する\n"
                            "      --version           版を表示する\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n終了コード: 0 完了、2 使い方の誤り、3 フォルダーを検索できない、4 ファイルに書き込めない、\n"
                            "5 行数の上限で打ち切った（それまでの行は書き出す）、6 完了したが読めないフォルダーがあった\n"
                            "（ファイルは書き出す）、130 中断（Ctrl-C、ファイルは残さない）。二つ当てはまるときは\n"
                            "130、4、3、6、5 の順に先のものになります。\n"),
              std::string::npos)
        << help.out;
    EXPECT_EQ(help.out.back(), '\n');
}

// Each option of the workbook read back from the written file.
TEST_F(CliTest, WorkbookOptionsReadBack)
{
    file("top.txt");
    file("sub/deep/leaf.txt");
    struct Case {
        std::string option;
        std::string entry;
        std::vector<std::string> expected;
    };
    const std::string tree = m_tree.string();
    const Case cases[] = {
        {"--freeze", "xl/worksheets/sheet1.xml", {"<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"}},
        {"--filter", "xl/worksheets/sheet1.xml", {"<autoFilter ref=\"A1:"}},
        {"--outline", "xl/worksheets/sheet1.xml", {"outlineLevelRow=\"2\"", "<row r=\"4\" outlineLevel=\"1\">", "outlineLevel=\"2\""}},
        {"--hyperlinks", "xl/worksheets/_rels/sheet1.xml.rels",
         {"Target=\"file://" + tree + "/top.txt\"", "Target=\"file://" + tree + "/sub/deep/leaf.txt\""}},
        {"--relative-links", "xl/worksheets/_rels/sheet1.xml.rels", {"Target=\"../tree/sub/deep/leaf.txt\""}},
    };
    for (const Case &c : cases) {
        const fs::path book = out("o.xlsx");
        const Result r = run({tree, "-o", book.string(), "--all", c.option});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string part = zipEntry(book, c.entry);
        for (const std::string &want : c.expected)
            EXPECT_NE(part.find(want), std::string::npos) << c.option << ": " << want << "\n" << part;
        EXPECT_NE(zipEntry(book, "xl/worksheets/sheet1.xml").find("<t>leaf.txt</t>"), std::string::npos);
    }
}

// Ctrl-C while a folder does not answer: the walk stops, no file is written and the last good
// one stays. With --timeout the folder is given up instead: its row stays, stderr names it and
// the run ends with 6.
TEST_F(CliTest, DeadFolderInterruptedOrGivenUp)
{
    const fs::path source = m_dir / "source";
    writeAll(source / "alive.txt", "x");
    writeAll(source / "dead/inside.txt", "x");
    const fs::path mount = m_dir / "mnt";
    fs::create_directories(mount);
    const fs::path log = m_dir / "blocked.log";
    qmbench::LatencyMount share(source, mount, {"--block=/dead", "--log=" + log.string()});

    writeAll(out("good.xlsx"), "the last good list");
    const pid_t pid = start({mount.string(), "-o", out("good.xlsx").string(), "--all"});
    for (int i = 0; i < 2000 && readAll(log).find("blocked") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(readAll(log).find("blocked"), std::string::npos);
    ::kill(pid, SIGINT);
    const Result stopped = finish(pid);
    EXPECT_EQ(stopped.code, 130) << stopped.err;
    EXPECT_EQ(readAll(out("good.xlsx")), "the last good list");
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"good.xlsx"});

    // Without times the root's listing looks at no entry of the dead folder; only entering it blocks.
    const Result given =
        run({mount.string(), "-o", out("t.csv").string(), "--all", "--no-times", "--timeout", "0.5"});
    // The report is written and says that it missed a folder.
    EXPECT_EQ(given.code, 6) << given.err;
    EXPECT_NE(given.err.find("読めなかったフォルダーが 1 個"), std::string::npos) << given.err;
    EXPECT_NE(given.err.find("フォルダー「" + (mount / "dead").string() + "」が 0.5 秒以内に応答しない"),
              std::string::npos)
        << given.err;
    const std::string csv = readAll(out("t.csv"));
    EXPECT_NE(csv.find("alive.txt"), std::string::npos);
    EXPECT_NE(csv.find("* dead *"), std::string::npos);
    EXPECT_EQ(csv.find("inside.txt"), std::string::npos);
}

}  // namespace
