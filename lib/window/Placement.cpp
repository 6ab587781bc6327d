// Quillmark — window placement arithmetic and the grid's characters-per-pixel table.
#include "window/Placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qm {

WinRect centerFormRect(WinRect r, ScreenSize screen, int minWidth, int minHeight)
{
    // C++ integer division truncates toward zero, as the placement rules want.
    r.top = (screen.height - 28 - r.height) / 2;
    if (r.top < 0) {
        r.top = 0;
        if (screen.height - 28 < r.height)
            r.height = std::max(screen.height - 28, minHeight);
    }
    r.left = (screen.width - 42 - r.width) / 2;
    if (r.left < 0) {
        r.left = 0;
        if (screen.width - 42 < r.width)
            r.width = std::max(screen.width - 42, minWidth);
    }
    return r;
}

WinRect placeSubFormRect(WinRect r, bool raise, ScreenSize screen, int minWidth, int minHeight)
{
    r = centerFormRect(r, screen, minWidth, minHeight);
    if (raise)
        r.top = r.top / 2;
    r.left = r.left / 3;
    return r;
}

WinRect folderSelRect(WinRect r, ScreenSize screen)
{
    r.top = (screen.height - 28 - r.height) / 2 + 84;
    r.left = (screen.width - 28 - r.width) / 2;
    return r;
}

WinRect centerOver(const WinRect &owner, int width, int height)
{
    return WinRect{owner.left + (owner.width - width) / 2, owner.top + (owner.height - height) / 2,
                   width, height};
}

int gridCharWidthForPoints(int points)
{
    switch (points) {
    case 8:
    case 9:
        return 6;
    case 10:
        return 7;
    case 11:
    case 12:
        return 8;
    case 13:
        return 9;
    case 14:
    case 15:
        return 10;
    case 16:
        return 11;
    default:
        return 12;
    }
}

int pointsFromPixels(int pixelHeight, double dpi)
{
    if (dpi <= 0)
        dpi = 96;
    return static_cast<int>(std::lround(std::abs(pixelHeight) * 72.0 / dpi));
}

}  // namespace qm
