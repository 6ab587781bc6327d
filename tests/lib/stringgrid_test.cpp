// The result grid's rows across its storage blocks: released rows, rows written again, and a
// grid cut short and grown.
#include "search/StringGrid.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

constexpr int kRows = 10000;  // past two blocks of rows

QString text(int row) { return QString::number(row); }

}  // namespace

TEST(StringGridTest, ReleasedRowsReadEmptyAndTheRestStay)
{
    TStringGrid grid(3, kRows);
    for (int r = 0; r < kRows; ++r)
        grid.setCell(1, r, text(r));
    // Every row but the header and row 1 leaves, as the command's sinks take them.
    for (int r = 2; r < kRows; ++r)
        grid.releaseRow(r);
    EXPECT_EQ(grid.RowCount(), kRows);
    EXPECT_EQ(grid.Cells(1, 0), text(0));
    EXPECT_EQ(grid.Cells(1, 1), text(1));
    for (int r : {2, 4095, 4096, 8191, 8192, kRows - 1})
        EXPECT_EQ(grid.Cells(1, r), QString()) << r;
    // A released row takes cells again, in a block that was freed as well as in one that stays.
    for (int r : {3, 5000, kRows - 1}) {
        grid.setCell(2, r, u"again"_qs);
        EXPECT_EQ(grid.Cells(2, r), u"again"_qs) << r;
    }
}

TEST(StringGridTest, ARowWrittenAfterItsReleaseOutlivesTheRestOfItsBlock)
{
    TStringGrid grid(2, kRows);
    for (int r = 0; r < kRows; ++r)
        grid.setCell(1, r, text(r));
    grid.releaseRow(4100);
    grid.setCell(1, 4100, u"kept"_qs);
    for (int r = 4096; r < 8192; ++r) {
        if (r != 4100)
            grid.releaseRow(r);
    }
    grid.releaseRow(4101);  // twice: counts once
    EXPECT_EQ(grid.Cells(1, 4100), u"kept"_qs);
    EXPECT_EQ(grid.Cells(1, 8192), text(8192));
}

TEST(StringGridTest, RowsCutOffAndGrownBackAreEmpty)
{
    TStringGrid grid(2, kRows);
    for (int r = 0; r < kRows; ++r)
        grid.setCell(1, r, text(r));
    grid.releaseRow(4200);
    grid.setRowCount(4200);
    EXPECT_EQ(grid.Cells(1, 4199), text(4199));
    EXPECT_EQ(grid.Cells(1, 4200), QString());
    grid.setRowCount(kRows);
    for (int r : {4200, 4300, 8192, kRows - 1})
        EXPECT_EQ(grid.Cells(1, r), QString()) << r;
    EXPECT_EQ(grid.Cells(1, 4199), text(4199));
    // Writes outside the grid stay ignored.
    grid.setCell(1, kRows, u"x"_qs);
    grid.setCell(2, 5, u"x"_qs);
    EXPECT_EQ(grid.Cells(1, kRows), QString());
    EXPECT_EQ(grid.Cells(2, 5), QString());
}

TEST(StringGridTest, NarrowingDropsCellsInEveryBlock)
{
    TStringGrid grid(3, kRows);
    for (int r : {1, 5000, kRows - 1})
        grid.setCell(2, r, text(r));
    grid.setColCount(2);
    grid.setColCount(3);
    for (int r : {1, 5000, kRows - 1})
        EXPECT_EQ(grid.Cells(2, r), QString()) << r;
}
