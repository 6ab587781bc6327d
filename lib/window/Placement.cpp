// Quillmark — window placement arithmetic and the grid's pixels-per-character table.
#include "window/Placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace qm {

namespace {
// The margins CenterForm keeps off the screen's height and width: unequal, and kept as they are
// so that windows land where they always did.
constexpr int kCenterMarginV = 28;
constexpr int kCenterMarginH = 42;
// PlaceSubForm moves a centred window toward the upper left: its top halved when raised, its
// left a third of the centred one, where the settings dialog has always opened.
constexpr int kRaiseDivisor = 2;
constexpr int kLeftDivisor = 3;
// The picker is centred with the same margin both ways, then opened this much lower than the
// centre, where it has always opened; nothing is clamped.
constexpr int kPickerMargin = 28;
constexpr int kPickerDrop = 84;

// Pixels per character the grid allows for each point size from 8 to 16, the sizes the grids
// are set in; any other size, smaller or larger, gets the widest allowance.
constexpr int kFirstTablePoints = 8;
constexpr int kCharWidthByPoints[] = {6, 6, 7, 8, 8, 9, 10, 10, 11};  // 8 .. 16 points
constexpr int kOtherCharWidth = 12;

// Points are 1/72 inch; a screen that reports no resolution is taken at the usual 96 dpi.
constexpr double kPointsPerInch = 72.0;
constexpr double kFallbackDpi = 96;
}  // namespace

WinRect centerFormRect(WinRect r, ScreenSize screen, int minWidth, int minHeight)
{
    // C++ integer division truncates toward zero, as the placement rules want.
    const int roomV = screen.height - kCenterMarginV;
    r.top = (roomV - r.height) / 2;
    if (r.top < 0) {
        r.top = 0;
        if (roomV < r.height)
            r.height = std::max(roomV, minHeight);
    }
    const int roomH = screen.width - kCenterMarginH;
    r.left = (roomH - r.width) / 2;
    if (r.left < 0) {
        r.left = 0;
        if (roomH < r.width)
            r.width = std::max(roomH, minWidth);
    }
    return r;
}

WinRect placeSubFormRect(WinRect r, bool raise, ScreenSize screen, int minWidth, int minHeight)
{
    r = centerFormRect(r, screen, minWidth, minHeight);
    if (raise)
        r.top = r.top / kRaiseDivisor;
    r.left = r.left / kLeftDivisor;
    return r;
}

WinRect folderSelRect(WinRect r, ScreenSize screen)
{
    r.top = (screen.height - kPickerMargin - r.height) / 2 + kPickerDrop;
    r.left = (screen.width - kPickerMargin - r.width) / 2;
    return r;
}

WinRect centerOver(const WinRect &owner, int width, int height)
{
    return WinRect{owner.left + (owner.width - width) / 2, owner.top + (owner.height - height) / 2,
                   width, height};
}

int gridCharWidthForPoints(int points)
{
    const int index = points - kFirstTablePoints;
    if (index < 0 || index >= int(std::size(kCharWidthByPoints)))
        return kOtherCharWidth;
    return kCharWidthByPoints[index];
}

int pointsFromPixels(int pixelHeight, double dpi)
{
    if (dpi <= 0)
        dpi = kFallbackDpi;
    return static_cast<int>(std::lround(std::abs(pixelHeight) * kPointsPerInch / dpi));
}

}  // namespace qm
