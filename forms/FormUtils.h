// Quillmark — window routines shared by all windows: placement, grid look, the error report.
#pragma once

#include "text/ErrorText.h"
#include "window/Placement.h"

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

class QWidget;
class QTableView;
class QFont;
class QLabel;
class QPushButton;

namespace qm {

// The primary screen's full size (not the work area).
ScreenSize primaryScreenSize();

// A top-level window's outer frame; before the window manager framed it, its geometry.
WinRect outerRect(const QWidget *window);
// Moves and sizes a top-level window so that its outer frame is the given rectangle.
void setOuterRect(QWidget *window, const WinRect &rect);
// The window's minimum outer size (its minimum client size plus its frame).
int minOuterWidth(const QWidget *window);
void setMinOuterSize(QWidget *window, int width, int height);
int minOuterHeight(const QWidget *window);

void CenterForm(QWidget *window);
void PlaceSubForm(QWidget *window, bool raise);

// Enables the grid with the button-face header colour, or disables it with light grey headers.
void SetGridEnabled(QTableView *grid, bool enabled);
// Shows a text in the grid's top-left corner, the header of its row-header column.
void setCornerText(QTableView *grid, const QString &text);
QString cornerText(const QTableView *grid);

// Pixels per character allowed for the grid's font (by its point size at the screen's DPI).
int GridCharWidth(const QWidget *grid);

// "ＭＳ ゴシック" at the given pixel height, as the windows ask for it.
QFont gothicFont(int pixelHeight);
QFont pGothicFont(int pixelHeight);
// Maps the Windows gothic names to the installed Japanese gothic faces; call once at start.
void installFontSubstitutes();

// Keeps controls at their distance to the edges they are anchored to while the window resizes.
// Controls are recorded at their design geometry against the design client size.
enum Anchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
class Anchors {
public:
    explicit Anchors(QSize designClient) : m_design(designClient) {}
    void add(QWidget *control, int anchors);
    // Lays the controls out for the window's current client size.
    void apply(QSize client) const;

private:
    struct Item {
        QWidget *control;
        QRect design;
        int anchors;
    };
    QSize m_design;
    std::vector<Item> m_items;
};

// Sets the keyboard order of the controls, first to last.
void setTabChain(std::initializer_list<QWidget *> controls);

// Places a control at its design geometry in pixels.
void placeControl(QWidget *control, int left, int top, int width, int height);

// The windows' sky-blue background (red 166, green 202, blue 240).
inline const QColor kSkyBlue{166, 202, 240};
// Fills the widget's background with the colour.
void setBackgroundColor(QWidget *widget, const QColor &color);
// A push button that never answers the Enter key on its own.
QPushButton *makeButton(QWidget *parent, const QString &name, const QString &text);
// A static text, optionally with a sunken border; it takes no focus.
QLabel *makeStaticText(QWidget *parent, const QString &name, const QString &text, bool sunken,
                       Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// Shows an error in a modal message box titled with the program's name: the program's default
// error report. `details`, when not empty, is the box's detailed text.
void showError(QWidget *parent, const QString &text, const QString &details = QString());

// Runs an event handler's body; an exception is shown by showError in Japanese
// (japaneseErrorText) and goes no further, since nothing may cross Qt's event loop.
template <class Body>
void guarded(QWidget *parent, Body &&body)
{
    try {
        std::forward<Body>(body)();
    } catch (const std::exception &e) {
        showError(parent, japaneseErrorText(e));
    } catch (...) {
        showError(parent, japaneseErrorText(std::current_exception()));
    }
}

}  // namespace qm
