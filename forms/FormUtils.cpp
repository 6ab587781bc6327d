// Quillmark — window routines shared by all windows.
#include "FormUtils.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QHeaderView>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QScreen>
#include <QTableView>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {
// The frame is known only once the window exists on the platform; create it early so that
// outer sizes can be set before the window is first shown.
void ensureCreated(const QWidget *w)
{
    // Child widgets are skipped, since winId() would turn them into native windows. The id is not
    // needed, only the creation it forces.
    if (w->isWindow() && !w->testAttribute(Qt::WA_WState_Created))
        (void)w->winId();
}

QSize frameExtra(const QWidget *w)
{
    ensureCreated(w);
    const QRect outer = w->frameGeometry();
    const QRect inner = w->geometry();
    // An outer size of 816 x 639 around a client area of 800 x 600 gives 16 x 39. While no frame
    // is known, both rectangles agree and the result is 0 x 0.
    return {outer.width() - inner.width(), outer.height() - inner.height()};
}

const char kCornerText[] = "qmCornerText";

// Paints the corner button as a header section carrying the grid's corner text.
class CornerPainter : public QObject {
public:
    // The button is the parent, so the painter is deleted along with it and needs no other owner.
    CornerPainter(QTableView *grid, QAbstractButton *corner) : QObject(corner), m_grid(grid)
    {
        corner->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Other events go on to the button, which keeps its normal mouse behaviour.
        if (event->type() != QEvent::Paint)
            return false;
        auto *corner = static_cast<QWidget *>(watched);
        QStyleOptionHeader opt;
        opt.initFrom(corner);
        // Taken from the header at each paint, so the corner follows the colours that
        // SetGridEnabled sets.
        opt.palette = m_grid->horizontalHeader()->palette();
        opt.state = QStyle::State_None | QStyle::State_Raised | QStyle::State_Horizontal;
        if (m_grid->isEnabled())
            opt.state |= QStyle::State_Enabled;
        opt.rect = corner->rect();
        opt.position = QStyleOptionHeader::OnlyOneSection;
        opt.orientation = Qt::Horizontal;
        opt.text = m_grid->property(kCornerText).toString();
        opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        QPainter painter(corner);
        corner->style()->drawControl(QStyle::CE_Header, &opt, &painter, corner);
        // Stops the event here; otherwise the button would paint itself over the text.
        return true;
    }

private:
    QTableView *m_grid;
};
}  // namespace

void setCornerText(QTableView *grid, const QString &text)
{
    // A property not yet set marks the first call, so the painter is installed once per grid. The
    // corner button is looked up as a direct child because QTableView has no accessor for it.
    if (!grid->property(kCornerText).isValid()) {
        if (auto *corner = grid->findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
            new CornerPainter(grid, corner);
    }
    // The validity test matters for an empty text on the first call: it equals the unset
    // property's text, yet must be stored, or the next call would install a second painter.
    if (grid->property(kCornerText).toString() != text || !grid->property(kCornerText).isValid()) {
        grid->setProperty(kCornerText, text);
        if (auto *corner = grid->findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
            corner->update();
    }
}

QString cornerText(const QTableView *grid)
{
    return grid->property(kCornerText).toString();
}

ScreenSize primaryScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen, callers still get a usable size to place windows in.
    if (!screen)
        return {1024, 768};
    const QRect g = screen->geometry();
    return {g.width(), g.height()};
}

WinRect outerRect(const QWidget *w)
{
    ensureCreated(w);
    const QRect r = w->frameGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void setOuterRect(QWidget *w, const WinRect &r)
{
    const QSize extra = frameExtra(w);
    // resize() takes the client size, so the frame is subtracted: with a frame of 16 x 39, an
    // outer 1000 x 700 becomes 984 x 661.
    w->resize(r.width - extra.width(), r.height - extra.height());
    w->move(r.left, r.top);  // move() places the frame's top-left corner
}

int minOuterWidth(const QWidget *w)
{
    return w->minimumWidth() + frameExtra(w).width();
}

void setMinOuterSize(QWidget *w, int width, int height)
{
    const QSize extra = frameExtra(w);
    // Qt's minimum applies to the client area, so the frame comes off here and minOuterWidth and
    // minOuterHeight add it back.
    w->setMinimumSize(width - extra.width(), height - extra.height());
}

int minOuterHeight(const QWidget *w)
{
    return w->minimumHeight() + frameExtra(w).height();
}

void CenterForm(QWidget *w)
{
    // All sizes passed are outer ones, matching what setOuterRect expects back.
    setOuterRect(w, centerFormRect(outerRect(w), primaryScreenSize(), minOuterWidth(w),
                                   minOuterHeight(w)));
}

void PlaceSubForm(QWidget *w, bool raise)
{
    // raise affects just the computed rectangle; the window's stacking order is not touched.
    setOuterRect(w, placeSubFormRect(outerRect(w), raise, primaryScreenSize(), minOuterWidth(w),
                                     minOuterHeight(w)));
}

void SetGridEnabled(QTableView *grid, bool enabled)
{
    grid->setEnabled(enabled);
    const QColor fixed = enabled ? QApplication::palette().color(QPalette::Button)
                                 : QColor(224, 224, 224);
    for (QHeaderView *header : {grid->horizontalHeader(), grid->verticalHeader()}) {
        QPalette pal = header->palette();
        // All three groups get the colour, because a disabled header draws from the Disabled group
        // and an unfocused window from Inactive.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            pal.setColor(group, QPalette::Button, fixed);
            pal.setColor(group, QPalette::Window, fixed);
        }
        header->setPalette(pal);
    }
}

int GridCharWidth(const QWidget *grid)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    const QFont &font = grid->font();
    // pixelSize() is -1 for a font set in points; QFontInfo then supplies the size actually used.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    return gridCharWidthForPoints(pointsFromPixels(pixels, dpi));
}

QFont gothicFont(int pixelHeight)
{
    QFont f(u"ＭＳ ゴシック"_s);
    // A pixel size keeps the height independent of the screen's DPI.
    f.setPixelSize(pixelHeight);
    return f;
}

QFont pGothicFont(int pixelHeight)
{
    QFont f(u"ＭＳ Ｐゴシック"_s);
    f.setPixelSize(pixelHeight);
    return f;
}

void installFontSubstitutes()
{
    // The names must match those in gothicFont and pGothicFont. Qt tries the substitutes in order
    // when the family is not installed.
    QFont::insertSubstitutions(u"ＭＳ ゴシック"_s, {u"IPAGothic"_s, u"IPAexGothic"_s, u"Noto Sans Mono CJK JP"_s});
    QFont::insertSubstitutions(u"ＭＳ Ｐゴシック"_s, {u"IPAPGothic"_s, u"IPAexGothic"_s, u"Noto Sans CJK JP"_s});
}

void Anchors::add(QWidget *control, int anchors)
{
    // Records the geometry of this moment, so the control must already be at its design place. The
    // pointer is not owned, and the control must still exist whenever apply runs.
    m_items.push_back({control, control->geometry(), anchors});
}

void Anchors::apply(QSize client) const
{
    // With a design width of 400 and a client width of 500, dw is 100. A control at left 10, width
    // 80, moves to 110 when anchored right only, and grows to 180 when anchored left and right.
    // Without akRight it keeps its place.
    const int dw = client.width() - m_design.width();
    const int dh = client.height() - m_design.height();
    for (const Item &item : m_items) {
        // Starts from the design geometry, not the current one, so repeated resizes do not add up.
        QRect r = item.design;
        if (item.anchors & akRight) {
            if (item.anchors & akLeft)
                r.setWidth(r.width() + dw);
            else
                r.moveLeft(r.left() + dw);
        }
        if (item.anchors & akBottom) {
            if (item.anchors & akTop)
                r.setHeight(r.height() + dh);
            else
                r.moveTop(r.top() + dh);
        }
        item.control->setGeometry(r);
    }
}

void setTabChain(std::initializer_list<QWidget *> controls)
{
    QWidget *previous = nullptr;
    for (QWidget *control : controls) {
        // Links neighbours from front to back; each call builds on the order set by the one
        // before. Fewer than two controls change nothing.
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

void placeControl(QWidget *control, int left, int top, int width, int height)
{
    control->setGeometry(left, top, width, height);
}

void setBackgroundColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, color);
    widget->setPalette(pal);
    // Qt does not fill a child widget from its palette by default, so the colour alone would not
    // show.
    widget->setAutoFillBackground(true);
}

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Buttons inside a QDialog are auto-default unless told otherwise, and would then take Enter
    // when focused.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel *makeStaticText(QWidget *parent, const QString &name, const QString &text, bool sunken,
                       Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(alignment);
    if (sunken)
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return label;
}

void showError(QWidget *parent, const QString &text, const QString &details)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    box.setDetailedText(details);
    // Blocks until the user closes the box, so callers continue only afterwards.
    box.exec();
}

}  // namespace qm
