// Quillmark — the small busy window that plays an animation while a long operation runs.
#include "pgFmAnimate.h"

#include "FormUtils.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>
#include <numbers>

using namespace Qt::Literals::StringLiterals;

namespace qm {

// Draws the busy animation with QPainter and shows it in a small window over the caller's form.
// AnimateStart picks a clip, fits and centres the window around the TAnimate control and starts
// its timer. Each timeout advances m_frame and asks for a repaint, and paintEvent derives the
// whole picture from m_avi and m_frame alone. The timer and the painting both need the event loop,
// so the clip stands still while a long operation handles no events.
TfmAnimate *fmAnimate = nullptr;

namespace {
// One round takes 16 frames of 80 ms, 1.28 seconds.
constexpr int kFrames = 16;
constexpr int kFrameMs = 80;

// The outline starts 4 below r.top(); only the pointed tab, between 40% and 45% of the width,
// reaches the top edge. With open set, a lighter front is drawn over the body, leaving a strip
// visible at the left and above.
void drawFolder(QPainter &p, QRectF r, bool open = false)
{
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.setBrush(QColor(240, 200, 80));
    QPainterPath path;
    path.moveTo(r.left(), r.top() + 4);
    path.lineTo(r.left() + r.width() * 0.4, r.top() + 4);
    path.lineTo(r.left() + r.width() * 0.45, r.top());
    path.lineTo(r.left() + r.width() * 0.45, r.top() + 4);
    path.lineTo(r.right(), r.top() + 4);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.drawPath(path);
    if (open) {
        p.setBrush(QColor(250, 220, 120));
        p.drawRect(QRectF(r.left() + 3, r.top() + 10, r.width() - 3, r.height() - 10));
    }
}

void drawPage(QPainter &p, QRectF r)
{
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(Qt::white);
    p.drawRect(r);
    p.setPen(QPen(QColor(120, 120, 200), 1));
    // Text lines are 4 apart and stop short of the lower edge: a page 28 high gets five, at 5, 9,
    // 13, 17 and 21 below its top.
    for (double y = r.top() + 5; y < r.bottom() - 3; y += 4)
        p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
}

void drawLens(QPainter &p, QPointF c)
{
    // The glass is translucent, so the lens must be drawn after the object it passes over.
    p.setBrush(QColor(200, 230, 255, 170));
    p.setPen(QPen(Qt::black, 2));
    p.drawEllipse(c, 9, 9);
    p.setPen(QPen(QColor(90, 60, 30), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(7, 7), c + QPointF(15, 15));
}

void drawBin(QPainter &p, QRectF r)
{
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(QColor(190, 200, 210));
    p.drawRect(r);
    p.drawLine(QPointF(r.left() - 3, r.top()), QPointF(r.right() + 3, r.top()));
}

void drawComputer(QPainter &p, QRectF r)
{
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(QColor(210, 210, 200));
    p.drawRect(r);
    p.setBrush(QColor(40, 90, 160));
    p.drawRect(r.adjusted(4, 4, -4, -10));
}
}  // namespace

TAnimate::TAnimate(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(kFrameMs);
    // The frame wraps from 15 to 0, which keeps t in paintEvent below 1.
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % kFrames;
        update();
    });
    resize(80, 50);
}

QSize TAnimate::clipSize(TCommonAVI avi)
{
    switch (avi) {
    case aviNone:
        return {0, 0};
    case aviFindFolder:
    case aviFindFile:
    case aviFindComputer:
        return {160, 60};
    default:
        return {272, 60};
    }
}

// Starts the new clip at its first frame but leaves the timer as it is: a running clip goes on
// with the new pictures, a stopped one waits for play(). aviNone keeps the control's present size.
void TAnimate::setCommonAVI(TCommonAVI avi)
{
    m_avi = avi;
    m_frame = 0;
    if (avi != aviNone)
        resize(clipSize(avi));
    // Needed besides the resize, which causes no repaint when the new clip has the same size as
    // the old one.
    update();
}

// Does nothing for aviNone. The frame is not reset here, so after stop() the clip goes on from
// where it stood.
void TAnimate::play()
{
    if (m_avi != aviNone)
        m_timer->start();
}

void TAnimate::stop()
{
    m_timer->stop();
}

bool TAnimate::isPlaying() const
{
    return m_timer->isActive();
}

void TAnimate::paintEvent(QPaintEvent *)
{
    if (m_avi == aviNone)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize clip = clipSize(m_avi);
    // The clip sits centred in the control.
    p.translate((width() - clip.width()) / 2.0, (height() - clip.height()) / 2.0);
    // t is the part of the round already done, 0 to 15/16. The sine and cosine of a full turn end
    // where they began, so the lens moves without a jump: in the find-folder clip it is 30 right
    // of the middle at frame 4 (t = 0.25) and 30 left of it at frame 12.
    const double t = double(m_frame) / kFrames;
    const double swing = std::sin(t * 2 * std::numbers::pi);
    const double w = clip.width();

    switch (m_avi) {
    case aviFindFolder:
        drawFolder(p, QRectF(w / 2 - 30, 14, 60, 40));
        drawLens(p, QPointF(w / 2 + swing * 30, 30 + std::cos(t * 2 * std::numbers::pi) * 8));
        break;
    case aviFindFile:
        drawPage(p, QRectF(w / 2 - 18, 6, 36, 48));
        drawLens(p, QPointF(w / 2 + swing * 34, 24));
        break;
    case aviFindComputer:
        drawComputer(p, QRectF(w / 2 - 26, 8, 52, 44));
        drawLens(p, QPointF(w / 2 + swing * 34, 26));
        break;
    case aviCopyFiles:
    case aviCopyFile: {
        drawFolder(p, QRectF(16, 18, 52, 36), true);
        drawFolder(p, QRectF(w - 68, 18, 52, 36));
        // The page flies in an arc from the open folder to the closed one. With w = 272, frame 8
        // (t = 0.5) gives x = 40 + 81 = 121 and y = 28 - 20 = 8, the highest point.
        const double x = 40 + t * (w - 110);
        const double y = 28 - std::sin(t * std::numbers::pi) * 20;
        drawPage(p, QRectF(x, y, 22, 28));
        // The second page follows 30 behind and rises 0.2 of a round later. Until the first has
        // moved 30, it waits at x = 40.
        if (m_avi == aviCopyFiles)
            drawPage(p, QRectF(x - 30 < 40 ? 40 : x - 30, 28 - std::sin(std::max(t - 0.2, 0.0) * std::numbers::pi) * 20, 22, 28));
        break;
    }
    case aviRecycleFile:
    case aviDeleteFile: {
        drawBin(p, QRectF(w - 70, 22, 36, 34));
        const double x = 30 + t * (w - 110);
        const double y = 18 - std::sin(t * std::numbers::pi) * 14 + t * 12;
        // The opacity is set after the bin is drawn, so only the page fades, down to 0.25 in the
        // last frame of aviDeleteFile; a recycled page stays solid.
        p.setOpacity(m_avi == aviDeleteFile ? 1.0 - t * 0.8 : 1.0);
        drawPage(p, QRectF(x, y, 22, 28));
        break;
    }
    case aviEmptyRecycle:
        drawBin(p, QRectF(w / 2 - 18, 22, 36, 34));
        p.setOpacity(1.0 - t);
        drawPage(p, QRectF(w / 2 - 8 + t * 60, 20 - t * 18, 16, 20));
        break;
    case aviNone:
        break;
    }
}

TfmAnimate::TfmAnimate(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(u"fmAnimate"_s);
    setWindowTitle(u"アニメーション"_s);
    setFont(pGothicFont(19));
    // Closing this window must not count as closing the last one, which could end the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(119, 57);
    move(378, 220);

    Animate = new TAnimate(this);
    Animate->setObjectName(u"Animate"_s);
    Animate->setAutoFillBackground(true);
    Animate->move(0, 0);
    Animate->setCommonAVI(aviFindFolder);
}

// The order matters: the clip sets the control's size, that sets the window's, and centring uses
// the resulting outer size.
void TfmAnimate::AnimateStart(QWidget *MainForm, const QString &Comment, TCommonAVI ComnAVI)
{
    // The range test relies on the order of TCommonAVI; aviNone and values outside the enum fall
    // back to the find-folder clip.
    const TCommonAVI avi = (ComnAVI >= aviFindFolder && ComnAVI <= aviDeleteFile) ? ComnAVI
                                                                                  : aviFindFolder;
    Animate->setCommonAVI(avi);

    // Outer size, frame included: a 160 x 60 clip asks for a window of 164 x 84.
    const int height = Animate->height() + 24;
    const int width = Animate->width() + 4;
    setOuterRect(this, {outerRect(this).left, outerRect(this).top, width, height});
    setFixedSize(size());
    // Gives 0 when the window got the width asked for, (164 - 160 - 4) / 2; a wider window has the
    // clip moved towards its middle.
    Animate->move((outerRect(this).width - Animate->width() - 4) / 2, 0);

    setOuterRect(this, centerOver(outerRect(MainForm), outerRect(this).width,
                                  outerRect(this).height));
    setWindowTitle(Comment);
    show();
    Animate->play();
}

}  // namespace qm
