// Quillmark tests — quillmark-export --totals and --summary on real trees: each folder row's
// figures held against find's sums of the files below it, in every format read back from what was
// written; what counts (ticked extensions, a folder nobody may read); the 「集計」 sheet; reports
// with totals as the earlier report of --compare; the refusals.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>

namespace {

struct Figures {
    std::uint64_t bytes = 0, files = 0;
    bool operator==(const Figures &) const = default;
};

// What find lists below `folder`: the bytes and number of the files (the names matching `name`).
Figures findFigures(const fs::path &folder, const std::string &name = "*")
{
    const std::string sizes = shellOutput("find '" + folder.string() + "' -type f -name '" + name + "' -printf '%s\\n'");
    Figures f;
    std::istringstream in(sizes);
    for (std::uint64_t size; in >> size;)
        f.bytes += size, ++f.files;
    return f;
}

// CSV rows of a run with --totals: by the row's folder path, its last two fields.
std::map<std::string, Figures> csvTotals(const std::string &text)
{
    std::vector<std::vector<std::string>> records = parseCsv(text.substr(3));  // after the BOM
    std::map<std::string, Figures> byPath;
    EXPECT_FALSE(records.empty());
    if (records.empty())
        return byPath;
    const std::vector<std::string> &header = records.front();
    EXPECT_GE(header.size(), 2u);
    EXPECT_EQ(header[header.size() - 2], "合計サイズ");
    EXPECT_EQ(header.back(), "ファイル数");
    std::vector<std::string> chain;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const std::vector<std::string> &rec = records[r];
        EXPECT_EQ(rec.size(), header.size()) << r;
        // The name: the last cell of the tree that is a folder's "* name *" (ancestors repeated).
        std::size_t depth = 0;
        while (depth + 2 < rec.size() && rec[depth].starts_with("* "))
            ++depth;
        if (rec[rec.size() - 2].empty()) {
            EXPECT_TRUE(rec.back().empty()) << r;
            continue;  // a file's row
        }
        chain.resize(depth - 1);
        const std::string &cell = rec[depth - 1];
        chain.push_back(cell.substr(2, cell.size() - 4));
        std::string path;
        for (const std::string &n : chain)
            path += (path.empty() ? "" : "/") + n;
        byPath[path] = {std::stoull(rec[rec.size() - 2]), std::stoull(rec.back())};
    }
    return byPath;
}

// JSON Lines of a run with --totals: by the folder line's path. Read by pattern, the fields in
// the order the lines have them.
std::map<std::string, Figures> jsonlTotals(const std::string &text)
{
    static const std::regex folderLine(
        R"re(^\{(?:"root":"[^"]*",)?"path":"([^"]*)","kind":"folder".*,"total_size":(\d+),"total_files":(\d+)\}$)re");
    std::map<std::string, Figures> byPath;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, folderLine))
            byPath[m[1]] = {std::stoull(m[2]), std::stoull(m[3])};
        else
            EXPECT_EQ(line.find("\"kind\":\"folder\""), std::string::npos) << line;
    }
    return byPath;
}

// A sheet's cells by reference ("F3"): numbers as written, texts (inline) unescaped enough for
// the names of these trees.
std::map<std::string, std::string> sheetCells(const fs::path &book, int sheet)
{
    const std::string xml = zipEntry(book, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
    static const std::regex cell(R"re(<c r="([A-Z]+[0-9]+)"[^>]*?(?:/>|>(?:<v>([^<]*)</v>|<is><t[^>]*>([^<]*)</t></is>)</c>))re");
    std::map<std::string, std::string> cells;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), cell); it != std::sregex_iterator(); ++it)
        if ((*it)[2].matched || (*it)[3].matched)
            cells[(*it)[1]] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    return cells;
}

// The workbook's rows with totals: by folder path, from the sheet's last two columns.
std::map<std::string, Figures> xlsxTotals(const fs::path &book, int sheet = 1)
{
    const std::map<std::string, std::string> cells = sheetCells(book, sheet);
    // The totals' columns: where the headings stand in row 1.
    std::string sizeCol, filesCol;
    int rows = 0;
    for (const auto &[ref, value] : cells) {
        const std::size_t digit = ref.find_first_of("0123456789");
        const std::string col = ref.substr(0, digit);
        rows = std::max(rows, std::stoi(ref.substr(digit)));
        if (ref.substr(digit) == "1" && value == "合計サイズ")
            sizeCol = col;
        if (ref.substr(digit) == "1" && value == "ファイル数")
            filesCol = col;
    }
    EXPECT_FALSE(sizeCol.empty());
    std::map<std::string, Figures> byPath;
    std::vector<std::string> chain;
    for (int r = 2; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        if (!cells.count(sizeCol + n))
            continue;
        // The folder's name: the rightmost "* name *" cell of the row, in columns A, B, ...
        int depth = 0;
        std::string name;
        for (char c = 'A'; c < sizeCol[0]; ++c)
            if (auto it = cells.find(std::string(1, c) + n); it != cells.end() && it->second.starts_with("* "))
                depth = c - 'A' + 1, name = it->second.substr(2, it->second.size() - 4);
        chain.resize(std::size_t(depth - 1));
        chain.push_back(name);
        std::string path;
        for (const std::string &part : chain)
            path += (path.empty() ? "" : "/") + part;
        byPath[path] = {std::stoull(cells.at(sizeCol + n)), std::stoull(cells.at(filesCol + n))};
    }
    return byPath;
}

class TotalsTest : public CliTest {
protected:
    // Nested folders, empty ones, files of several sizes and extensions.
    void makeTree()
    {
        settings("FldrNam=1\nFldrStr=*\n");
        file("top.txt", std::string(1000, 'a'));
        file("docs/a.txt", std::string(5120, 'b'));
        file("docs/b.dll", std::string(70000, 'c'));
        file("docs/deep/er/c.txt", std::string(3, 'd'));
        file("docs/deep/er/d.DLL", "");
        file("src/x.txt", std::string(12, 'e'));
        fs::create_directories(m_tree / "empty");
        fs::create_directories(m_tree / "docs" / "deep" / "void");
    }
    // The folders below the tree, as paths below it.
    std::vector<std::string> folders() const
    {
        std::vector<std::string> list;
        for (const auto &e : fs::recursive_directory_iterator(m_tree))
            if (e.is_directory())
                list.push_back(e.path().lexically_relative(m_tree).string());
        return list;
    }
};

// Every folder's figures are find's (and du's) sums of the files below it, in each format, to a
// file and to standard output alike.
TEST_F(TotalsTest, EveryFolderHasTheFilesBelowItInEveryFormat)
{
    makeTree();
    std::map<std::string, Figures> expected;
    for (const std::string &folder : folders())
        expected[folder] = findFigures(m_tree / folder);
    // du agrees on the files' apparent bytes (its folders' own sizes left out by --files0-from).
    const std::string du = shellOutput("cd '" + m_tree.string() + "' && find docs -type f -print0 | du --apparent-size -b -c --files0-from=- | tail -1");
    EXPECT_EQ(std::stoull(du), expected["docs"].bytes);
    EXPECT_EQ(expected["docs"].bytes, 75123u);

    const struct {
        const char *name;
        std::vector<std::string> args;
        bool toStdout;
        std::map<std::string, Figures> (*read)(const std::string &);
    } cases[] = {
        {"csv", {"-o", out("t.csv").string()}, false, csvTotals},
        {"csv -o -", {"--format", "csv", "-o", "-"}, true, csvTotals},
        {"jsonl", {"-o", out("t.jsonl").string()}, false, jsonlTotals},
        {"jsonl -o -", {"--format", "jsonl", "-o", "-"}, true, jsonlTotals},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--all", "--totals", "--quiet", m_tree.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = runCapturing(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(c.read(c.toStdout ? r.out : readAll(fs::path(c.args.back()))), expected);
    }
    const Result r = run({"--all", "--totals", "--quiet", "--filter", m_tree.string(), "-o", out("t.xlsx").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(xlsxTotals(out("t.xlsx")), expected);
    // The filter reaches the totals' columns too.
    const std::map<std::string, std::string> cells = sheetCells(out("t.xlsx"), 1);
    std::string lastHeading;
    for (const auto &[ref, value] : cells)
        if (value == "ファイル数" && ref.ends_with("1") && ref.find_first_of("0123456789") == ref.size() - 1)
            lastHeading = ref;
    EXPECT_NE(zipEntry(out("t.xlsx"), "xl/worksheets/sheet1.xml").find(":" + lastHeading.substr(0, 1)), std::string::npos);
}

// Only the listed files count: an unticked extension is left out, and so is what lies in a folder
// nobody may read (its row stays, with nothing below it); exit 6 as ever.
TEST_F(TotalsTest, OnlyTheListedFilesCount)
{
    makeTree();
    file("docs/locked/secret.txt", std::string(999, 's'));
    ::chmod((m_tree / "docs" / "locked").c_str(), 0700);
    for (const auto &e : fs::recursive_directory_iterator(m_tree))
        if (e.path().filename() != "locked" && e.path().filename() != "secret.txt")
            ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    const Result r = runAsNobody({"--ext", "TXT", "--totals", "--quiet", m_tree.string(), "-o", out("n.csv").string()});
    ASSERT_EQ(r.code, 6) << r.err;
    std::map<std::string, Figures> got = csvTotals(readAll(out("n.csv")));
    // find's sums of the .txt files, the locked folder's one left out.
    Figures docs = findFigures(m_tree / "docs", "*.txt");
    docs.bytes -= 999, --docs.files;
    EXPECT_EQ(got["docs"], docs);
    EXPECT_EQ(got["docs"], (Figures{5123, 2}));
    EXPECT_EQ(got["docs/locked"], (Figures{0, 0}));
    EXPECT_EQ(got["docs/deep/er"], (Figures{3, 1}));
    EXPECT_EQ(got["src"], findFigures(m_tree / "src", "*.txt"));
}

// The 「集計」 sheet of a small tree: per extension, per top-level folder, the largest folders.
TEST_F(TotalsTest, SummarySheetHoldsTheTreesFigures)
{
    makeTree();
    const Result r = run({"--all", "--summary", "--quiet", m_tree.string(), "-o", out("s.xlsx").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(zipEntry(out("s.xlsx"), "xl/workbook.xml").find("name=\"集計\""), std::string::npos);
    const std::map<std::string, std::string> c = sheetCells(out("s.xlsx"), 2);
    // Row by row: A, B, C, D (E holds the newest stamp, as the grid writes stamps).
    const std::vector<std::vector<std::string>> expected = {
        {"拡張子", "ファイル数", "合計サイズ"},
        {"DLL", "2", "70000"},
        {"TXT", "4", "6135"},
        {},
        {"最上位のフォルダー", "フォルダー数", "ファイル数", "合計サイズ", "最新の更新日時"},
        {"docs", "3", "4", "75123"},
        {"empty", "0", "0", "0"},
        {"src", "0", "1", "12"},
        {"（直下のファイル）", "0", "1", "1000"},
        {},
        {"大きいフォルダー（上位 20）", "合計サイズ", "ファイル数"},
        {"docs", "75123", "4"},
        {"src", "12", "1"},
        {"docs/deep", "3", "2"},
        {"docs/deep/er", "3", "2"},
        {"empty", "0", "0"},
        {"docs/deep/void", "0", "0"},
    };
    // The search lists folders in the system's order: compare the folder tables as sets.
    auto row = [&](int r) {
        std::vector<std::string> cells;
        for (char col = 'A'; col <= 'D'; ++col)
            if (auto it = c.find(std::string(1, col) + std::to_string(r)); it != c.end())
                cells.push_back(it->second);
        return cells;
    };
    EXPECT_EQ(row(1), expected[0]);
    EXPECT_EQ(row(2), expected[1]);
    EXPECT_EQ(row(3), expected[2]);
    EXPECT_TRUE(row(4).empty());
    EXPECT_EQ(c.at("E5"), "最新の更新日時");
    std::vector<std::vector<std::string>> top = {row(6), row(7), row(8)};
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::vector<std::string>>{expected[5], expected[6], expected[7]}));
    EXPECT_EQ(row(9), expected[8]);
    EXPECT_EQ(row(11), expected[10]);
    EXPECT_EQ(row(12), expected[11]);
    EXPECT_EQ(row(13), expected[12]);
    // Equal sizes keep the search's order, which the system gives: as sets.
    std::vector<std::vector<std::string>> equal3 = {row(14), row(15)}, equal0 = {row(16), row(17)};
    std::sort(equal3.begin(), equal3.end());
    std::sort(equal0.begin(), equal0.end());
    EXPECT_EQ(equal3, (std::vector<std::vector<std::string>>{expected[13], expected[14]}));
    EXPECT_EQ(equal0, (std::vector<std::vector<std::string>>{expected[16], expected[15]}));
    // The main sheet has no totals' columns without --totals.
    for (const auto &[ref, value] : sheetCells(out("s.xlsx"), 1))
        EXPECT_NE(value, "合計サイズ") << ref;
}

// A report written with --totals is a good earlier report: nothing changed reads as unchanged,
// a grown file as changed, in each format.
TEST_F(TotalsTest, ReportWithTotalsComparesAsEarlierReport)
{
    makeTree();
    for (const char *name : {"old.csv", "old.xlsx", "old.jsonl"}) {
        SCOPED_TRACE(name);
        file("docs/a.txt", std::string(5120, 'b'));
        const Result first = run({"--all", "--totals", "--quiet", m_tree.string(), "-o", out(name).string()});
        ASSERT_EQ(first.code, 0) << first.err;
        Result r = run({"--all", m_tree.string(), "--compare", out(name).string(), "-o", out("c.csv").string()});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("変化なし（12 件）"), std::string::npos) << r.err;
        file("docs/a.txt", std::string(6000, 'b'));
        r = run({"--all", m_tree.string(), "--compare", out(name).string(), "-o", out("c.csv").string()});
        ASSERT_EQ(r.code, 0) << r.err;
        int changed = 0;
        for (const auto &rec : parseCsv(readAll(out("c.csv")).substr(3)))
            changed += !rec.empty() && rec[0] == "変更";
        EXPECT_EQ(changed, 1) << readAll(out("c.csv"));
    }
}

// Several folders: each sheet's folder rows have the totals of their own folder, the JSON Lines
// of every folder too, and one 「集計」 after the sheets adds up all of them, each folder's
// entries under its sheet's name.
TEST_F(TotalsTest, SeveralFoldersEachHaveTheirTotalsAndOneSummary)
{
    makeTree();
    file("src/lib/y.txt", std::string(7, 'f'));
    const fs::path docs = m_tree / "docs", src = m_tree / "src";
    std::map<std::string, Figures> inDocs, inSrc;
    for (const auto &e : fs::recursive_directory_iterator(docs))
        if (e.is_directory())
            inDocs[e.path().lexically_relative(docs).string()] = findFigures(e.path());
    inSrc["lib"] = findFigures(src / "lib");
    EXPECT_EQ(inDocs["deep"], (Figures{3, 2}));

    const Result r = run({"--all", "--totals", "--summary", "--quiet", docs.string(), src.string(), "-o",
                          out("s.xlsx").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string book = zipEntry(out("s.xlsx"), "xl/workbook.xml");
    EXPECT_LT(book.find("name=\"docs\""), book.find("name=\"集計\""));
    EXPECT_LT(book.find("name=\"src\""), book.find("name=\"集計\""));
    EXPECT_EQ(xlsxTotals(out("s.xlsx"), 1), inDocs);
    EXPECT_EQ(xlsxTotals(out("s.xlsx"), 2), inSrc);

    const std::map<std::string, std::string> c = sheetCells(out("s.xlsx"), 3);
    // Per extension, over both folders (top.txt lies outside them).
    EXPECT_EQ(c.at("A2"), "DLL");
    EXPECT_EQ(c.at("B2"), "2");
    EXPECT_EQ(c.at("C2"), "70000");
    EXPECT_EQ(c.at("A3"), "TXT");
    EXPECT_EQ(c.at("B3"), "4");
    EXPECT_EQ(c.at("C3"), "5142");
    std::map<std::string, std::string> bytesByTop;
    for (int row = 6; c.count("A" + std::to_string(row)); ++row)
        bytesByTop[c.at("A" + std::to_string(row))] = c.at("D" + std::to_string(row));
    EXPECT_EQ(bytesByTop, (std::map<std::string, std::string>{{"docs/deep", "3"},
                                                              {"docs（直下のファイル）", "75120"},
                                                              {"src/lib", "7"},
                                                              {"src（直下のファイル）", "12"}}));

    // JSON Lines and CSV spool the rows of both folders and give each folder row its own figures.
    const Result lines = runCapturing({"--all", "--totals", "--quiet", docs.string(), src.string(), "-o",
                                       out("s.jsonl").string()});
    ASSERT_EQ(lines.code, 0) << lines.err;
    std::map<std::string, Figures> both = inDocs;
    both.insert(inSrc.begin(), inSrc.end());
    EXPECT_EQ(jsonlTotals(readAll(out("s.jsonl"))), both);
    const Result csv = runCapturing({"--all", "--totals", "--quiet", docs.string(), src.string(), "--format", "csv",
                                     "-o", "-"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    std::map<std::string, std::string> csvBytes;  // the top folder's cell to its bytes
    for (const auto &rec : parseCsv(csv.out.substr(3)))
        if (rec.size() > 3 && !rec[rec.size() - 2].empty() && rec[0] != "フォルダー" && !rec[2].starts_with("* "))
            csvBytes[rec[0].substr(rec[0].rfind('/') + 1) + " " + rec[1]] = rec[rec.size() - 2];
    EXPECT_EQ(csvBytes, (std::map<std::string, std::string>{{"docs * deep *", "3"}, {"src * lib *", "7"}}));
}

// A folder named as the summary's sheet keeps its sheet's name; the summary takes another.
TEST_F(TotalsTest, AFolderNamedAsTheSummarySheet)
{
    file("集計/a.txt", "12");
    file("b/b.txt", "3");
    const Result r = run({"--all", "--summary", "--quiet", (m_tree / "集計").string(), (m_tree / "b").string(), "-o",
                          out("s.xlsx").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string book = zipEntry(out("s.xlsx"), "xl/workbook.xml");
    EXPECT_NE(book.find("<sheet name=\"集計\" sheetId=\"1\""), std::string::npos) << book;
    EXPECT_NE(book.find("<sheet name=\"集計 (2)\" sheetId=\"3\""), std::string::npos) << book;
    EXPECT_EQ(sheetCells(out("s.xlsx"), 3).at("C2"), "3");
}

// Usage faults: exit 2 and a message naming the options, nothing written.
TEST_F(TotalsTest, RefusedCombinations)
{
    makeTree();
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--summary", "-o", out("r.csv").string()}, "--summary"},
        {{"--summary", "--format", "jsonl", "-o", "-"}, "--summary"},
        {{"--totals", "--no-times", "-o", out("r.csv").string()}, "--no-times"},
        {{"--summary", "--no-times", "-o", out("r.xlsx").string()}, "--no-times"},
        {{"--totals", "--compare", out("none.csv").string(), "-o", out("r.csv").string()}, "--compare"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(m_tree.string());
        SCOPED_TRACE(args.front() + " " + args[1]);
        const Result r = runCapturing(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(outputFiles().empty());
    }
}

}  // namespace
