// Quillmark — window placement arithmetic and the grid's pixels-per-character table.
// Pure functions on outer rectangles; the windows apply the results (forms/FormUtils).
#pragma once

namespace qm {

// A window's outer frame in screen pixels.
struct WinRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WinRect &) const = default;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// Centres with margins of 28 (vertical) and 42 (horizontal) pixels; a window that would start
// above or left of the screen is moved to 0 and shrunk to fit, but not below minWidth/minHeight.
// Divisions truncate toward zero.
WinRect centerFormRect(WinRect rect, ScreenSize screen, int minWidth = 0, int minHeight = 0);

// centerFormRect, then top halved when raise is set, and left divided by 3.
WinRect placeSubFormRect(WinRect rect, bool raise, ScreenSize screen, int minWidth = 0,
                         int minHeight = 0);

// The picker's place: centred with 28-pixel margins both ways, then 84 pixels lower; no clamping.
WinRect folderSelRect(WinRect rect, ScreenSize screen);

// Centres a window of the given outer size over another window's outer frame; may go negative.
WinRect centerOver(const WinRect &owner, int width, int height);

// Pixels per character allowed for a grid font of the given point size.
int gridCharWidthForPoints(int points);

// A font's pixel height in points at the given dots per inch, rounded (72 points to the inch).
int pointsFromPixels(int pixelHeight, double dpi);

}  // namespace qm
