// Quillmark tests — the totals below each folder fed row by row, and the summary they build: the
// largest folders' order and cut, the top-level figures, several searched folders in a row.
#include "report/TreeTotals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using qm::FolderTotals;
using qm::TreeSummary;
using qm::TreeTotals;

// One row of a search, depth first, a folder's files before its subfolders.
struct Row {
    int depth;
    std::string name;
    bool folder;
    std::uint64_t size = 0;
    std::int64_t time = 0;
};

TEST(TreeTotals, FoldersGetWhatIsBelowThemWhenTheSearchLeavesThem)
{
    std::map<std::int64_t, FolderTotals> done;
    std::vector<std::int64_t> order;
    TreeTotals totals([&](std::int64_t key, const FolderTotals &t) {
        done[key] = t;
        order.push_back(key);
    });
    const std::vector<Row> rows = {
        {1, "top.txt", false, 7, 100},  {1, "a", true, 0, 50},       {2, "a1.dll", false, 10, 60},
        {2, "b", true, 0, 55},          {3, "b1.txt", false, 3, 300}, {3, "empty", true, 0, 40},
        {2, "c", true, 0, 45},          {3, "c1.TXT", false, 4, 70},  {1, "d", true, 0, 20},
    };
    totals.beginRoot();
    for (std::size_t i = 0; i < rows.size(); ++i)
        totals.add(std::int64_t(i + 1), rows[i].depth, rows[i].name, rows[i].folder,
                   rows[i].folder ? std::nullopt : std::optional<std::uint64_t>(rows[i].size), rows[i].time);
    totals.endRoot();

    // key: rows[key - 1]; bytes, files, folders below.
    const struct {
        std::int64_t key;
        std::uint64_t bytes, files, folders;
    } expected[] = {{2, 17, 3, 3}, {4, 3, 1, 1}, {6, 0, 0, 0}, {7, 4, 1, 0}, {9, 0, 0, 0}};
    ASSERT_EQ(done.size(), std::size(expected));
    for (const auto &e : expected) {
        SCOPED_TRACE(rows[std::size_t(e.key - 1)].name);
        EXPECT_EQ(done[e.key].bytes, e.bytes);
        EXPECT_EQ(done[e.key].files, e.files);
        EXPECT_EQ(done[e.key].folders, e.folders);
    }
    // Inner folders are done before the ones around them.
    EXPECT_EQ(order, (std::vector<std::int64_t>{6, 4, 7, 2, 9}));

    const TreeSummary &s = totals.summary();
    ASSERT_EQ(s.topLevel.size(), 3u);
    EXPECT_EQ(s.topLevel[0].folder.path, "a");
    EXPECT_EQ(s.topLevel[0].folder.totals.newest, 300);  // b1.txt, two levels down
    EXPECT_EQ(s.topLevel[1].folder.path, "d");
    EXPECT_TRUE(s.topLevel[2].direct);
    EXPECT_EQ(s.topLevel[2].folder.totals.files, 1u);
    EXPECT_EQ(s.topLevel[2].folder.totals.bytes, 7u);
    // Extensions upper-cased, most bytes first.
    const std::vector<TreeSummary::Extension> ext = s.extensionsByBytes();
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(ext[0].name, "TXT");
    EXPECT_EQ(ext[0].files, 3u);
    EXPECT_EQ(ext[0].bytes, 14u);
    EXPECT_EQ(ext[1].name, "DLL");
    // Paths below the searched folder.
    ASSERT_FALSE(s.largest.empty());
    EXPECT_EQ(s.largest[0].path, "a");
    EXPECT_EQ(s.largest[1].path, "a/c");
    EXPECT_EQ(s.largest[2].path, "a/b");
}

// 30 folders of sizes in a scrambled order, some equal: the 20 largest stay, most bytes first,
// equals in the order the search met them.
TEST(TreeTotals, LargestFoldersAreTheTwentyWithMostBytes)
{
    TreeTotals totals;
    totals.beginRoot();
    std::int64_t key = 0;
    std::vector<std::pair<std::uint64_t, std::string>> all;
    for (int i = 0; i < 30; ++i) {
        const std::uint64_t bytes = std::uint64_t((i * 7) % 30 / 2 * 100);  // pairs of equal sizes
        const std::string name = "f" + std::to_string(i);
        totals.add(++key, 1, name, true, std::nullopt, std::nullopt);
        totals.add(++key, 2, "x.bin", false, bytes, std::nullopt);
        all.emplace_back(bytes, name);
    }
    totals.endRoot();
    std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    const std::vector<TreeSummary::Folder> &largest = totals.summary().largest;
    ASSERT_EQ(largest.size(), TreeSummary::kLargestFolders);
    for (std::size_t i = 0; i < largest.size(); ++i) {
        EXPECT_EQ(largest[i].path, all[i].second) << i;
        EXPECT_EQ(largest[i].totals.bytes, all[i].first) << i;
    }
}

// Two searched folders in a row, each with its label: the totals of one do not leak into the
// other, and the summary holds both.
TEST(TreeTotals, SeveralSearchedFoldersAddUp)
{
    std::map<std::int64_t, FolderTotals> done;
    TreeTotals totals([&](std::int64_t key, const FolderTotals &t) { done[key] = t; });
    totals.beginRoot("A");
    totals.add(1, 1, "sub", true, std::nullopt, std::nullopt);
    totals.add(2, 2, "x.txt", false, 5, std::nullopt);
    totals.endRoot();
    totals.beginRoot("B");
    totals.add(1, 1, "y.txt", false, 9, std::nullopt);
    totals.add(2, 1, "sub", true, std::nullopt, std::nullopt);
    totals.add(3, 2, "z.txt", false, 1, std::nullopt);
    totals.endRoot();
    EXPECT_EQ(done[1].bytes, 5u);
    EXPECT_EQ(done[2].bytes, 1u);
    const TreeSummary &s = totals.summary();
    ASSERT_EQ(s.topLevel.size(), 3u);
    EXPECT_EQ(s.topLevel[0].folder.path, "A/sub");
    EXPECT_EQ(s.topLevel[1].folder.path, "B/sub");
    EXPECT_EQ(s.topLevel[2].folder.path, "B");
    EXPECT_TRUE(s.topLevel[2].direct);
    EXPECT_EQ(s.extensions.at("TXT").files, 3u);
    EXPECT_EQ(s.extensions.at("TXT").bytes, 15u);

    // Summaries made apart add up the same way.
    TreeSummary sum;
    sum.add(s);
    sum.add(s);
    EXPECT_EQ(sum.extensions.at("TXT").bytes, 30u);
    EXPECT_EQ(sum.topLevel.size(), 6u);
    ASSERT_EQ(sum.largest.size(), 4u);
    EXPECT_EQ(sum.largest[0].path, "A/sub");
    EXPECT_EQ(sum.largest[1].path, "A/sub");
}

}  // namespace
