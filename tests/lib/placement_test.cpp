// Quillmark — tests of the window placement arithmetic and the grid's character widths.
#include "window/Placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qm {
// Checks the arithmetic that places windows on a screen and picks grid character widths, comparing
// exact rectangles and pixel counts. The functions take plain sizes, so no window or display is
// needed. PrintTo stands in namespace qm because GoogleTest finds it through the argument's
// namespace; with it a failed comparison prints a readable rectangle.
inline void PrintTo(const WinRect &r, std::ostream *os)
{
    *os << "{left " << r.left << ", top " << r.top << ", " << r.width << "x" << r.height << "}";
}
}  // namespace qm

namespace {

using qm::ScreenSize;
using qm::WinRect;

WinRect sized(int width, int height)
{
    // The position is arbitrary and turns up in no expected result, which shows that the old place
    // of the window is ignored.
    return WinRect{433, 107, width, height};
}

TEST(CenterForm, Table)
{
    // Left is (screen width - 42 - width) div 2 and top is (screen height - 28 - height) div 2:
    // (1024 - 42 - 551) div 2 = 215 and (768 - 28 - 630) div 2 = 55. A negative result becomes 0
    // and cuts the size to the screen less the margin, though not below the minimum.
    const struct {
        const char *name;
        WinRect window;
        ScreenSize screen;
        int minWidth, minHeight;
        WinRect expected;
    } cases[] = {
        {"centred", sized(551, 630), {1024, 768}, 0, 0, {215, 55, 551, 630}},
        {"-1 div 2 is 0: stays", sized(551, 741), {1024, 768}, 0, 0, {215, 0, 551, 741}},
        {"742 high shrinks to 740", sized(551, 742), {1024, 768}, 0, 0, {215, 0, 551, 740}},
        {"-3 div 2 is -1: shrinks", sized(551, 743), {1024, 768}, 0, 0, {215, 0, 551, 740}},
        {"600 high screen", sized(551, 700), {1024, 600}, 0, 0, {215, 0, 551, 572}},
        {"800 wide screen", sized(900, 400), {800, 768}, 0, 0, {0, 170, 758, 400}},
        {"odd width truncates", sized(552, 630), {1024, 768}, 0, 0, {215, 55, 552, 630}},
        {"too big both ways", sized(2000, 2000), {1024, 768}, 0, 0, {0, 0, 982, 740}},
        {"minimum height kept", sized(551, 700), {1024, 600}, 542, 600, {215, 0, 551, 600}},
        {"minimum width kept", sized(900, 400), {500, 768}, 542, 400, {0, 170, 542, 400}},
        {"minimum below the cut changes nothing", sized(900, 700), {800, 600}, 542, 400,
         {0, 0, 758, 572}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qm::centerFormRect(c.window, c.screen, c.minWidth, c.minHeight), c.expected)
            << c.name;
}

TEST(PlaceSubForm, RaiseHalvesTopAndLeftIsAlwaysAThird)
{
    // Centring gives 215 and 55; a third of 215 is 71, and raising halves 55 to 27.
    EXPECT_EQ(qm::placeSubFormRect(sized(551, 630), true, {1024, 768}), (WinRect{71, 27, 551, 630}));
    EXPECT_EQ(qm::placeSubFormRect(sized(551, 630), false, {1024, 768}),
              (WinRect{71, 55, 551, 630}));
    // Shrinking and the minimum size come from the centring.
    EXPECT_EQ(qm::placeSubFormRect(sized(900, 700), true, {800, 600}, 0, 650),
              (WinRect{0, 0, 758, 650}));
}

TEST(FolderSel, CentredWith28PixelMarginsAnd84Lower)
{
    // (1024 - 28 - 322) div 2 = 337, and (768 - 28 - 400) div 2 + 84 = 254.
    EXPECT_EQ(qm::folderSelRect(sized(322, 400), {1024, 768}), (WinRect{337, 254, 322, 400}));
    // No clamping: a window taller than the screen goes above its top edge.
    EXPECT_EQ(qm::folderSelRect(sized(322, 1000), {1024, 768}), (WinRect{337, -46, 322, 1000}));
}

TEST(CenterOver, MayGoNegativeAndTruncates)
{
    EXPECT_EQ(qm::centerOver({100, 50, 200, 100}, 100, 50), (WinRect{150, 75, 100, 50}));
    EXPECT_EQ(qm::centerOver({100, 50, 200, 100}, 400, 300), (WinRect{0, -50, 400, 300}));
    // Division truncates towards zero: (100 - 301) div 2 is -100, not -101.
    EXPECT_EQ(qm::centerOver({0, 0, 100, 100}, 301, 201), (WinRect{-100, -50, 301, 201}));
}

TEST(GridCharWidth, PointSizeTable)
{
    // Sizes from 8 to 16 have a width of their own; anything outside, zero and negatives included,
    // gets 12.
    const struct {
        int points, pixels;
    } cases[] = {{8, 6},  {9, 6},   {10, 7},  {11, 8},  {12, 8}, {13, 9},
                 {14, 10}, {15, 10}, {16, 11}, {7, 12},  {17, 12}, {0, 12},
                 {-1, 12}, {72, 12}};
    for (const auto &c : cases)
        EXPECT_EQ(qm::gridCharWidthForPoints(c.points), c.pixels) << c.points << " points";
}

TEST(GridCharWidth, PointsFromPixelHeight)
{
    // Points are the height without its sign times 72, divided by the DPI: 16 * 72 / 96 = 12.
    EXPECT_EQ(qm::pointsFromPixels(16, 96), 12);
    EXPECT_EQ(qm::pointsFromPixels(-16, 96), 12);
    EXPECT_EQ(qm::pointsFromPixels(16, 144), 8);
    EXPECT_EQ(qm::pointsFromPixels(13, 96), 10);  // 9.75 rounds up
    EXPECT_EQ(qm::pointsFromPixels(16, 0), 12);   // no DPI known: 96
}

}  // namespace
