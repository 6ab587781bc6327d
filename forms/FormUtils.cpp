// Quillmark — window routines shared by all windows.
#include "FormUtils.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QTableView>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {
QSize frameExtra(const QWidget *w)
{
    const QRect outer = w->frameGeometry();
    const QRect inner = w->geometry();
    return {outer.width() - inner.width(), outer.height() - inner.height()};
}
}  // namespace

ScreenSize primaryScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {1024, 768};
    const QRect g = screen->geometry();
    return {g.width(), g.height()};
}

WinRect outerRect(const QWidget *w)
{
    const QRect r = w->frameGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void setOuterRect(QWidget *w, const WinRect &r)
{
    const QSize extra = frameExtra(w);
    w->resize(r.width - extra.width(), r.height - extra.height());
    w->move(r.left, r.top);  // move() places the frame's top-left corner
}

int minOuterWidth(const QWidget *w)
{
    return w->minimumWidth() + frameExtra(w).width();
}

int minOuterHeight(const QWidget *w)
{
    return w->minimumHeight() + frameExtra(w).height();
}

void CenterForm(QWidget *w)
{
    setOuterRect(w, centerFormRect(outerRect(w), primaryScreenSize(), minOuterWidth(w),
                                   minOuterHeight(w)));
}

void PlaceSubForm(QWidget *w, bool raise)
{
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
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    return gridCharWidthForPoints(pointsFromPixels(pixels, dpi));
}

QFont gothicFont(int pixelHeight)
{
    QFont f(u"ＭＳ ゴシック"_s);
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
    QFont::insertSubstitutions(u"ＭＳ ゴシック"_s, {u"IPAGothic"_s, u"IPAexGothic"_s, u"Noto Sans Mono CJK JP"_s});
    QFont::insertSubstitutions(u"ＭＳ Ｐゴシック"_s, {u"IPAPGothic"_s, u"IPAexGothic"_s, u"Noto Sans CJK JP"_s});
}

void showError(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, QCoreApplication::applicationName(), text);
}

}  // namespace qm
