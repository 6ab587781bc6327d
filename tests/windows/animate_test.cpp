// Quillmark tests — the busy window: sized from its clip, centred over its owner, playing.
#include "TestEnv.h"

#include "FormUtils.h"
#include "pgFmAnimate.h"

// QTest keeps each column as a typed value, so addColumn<WinRect> and QFETCH need WinRect known as
// a meta type.
Q_DECLARE_METATYPE(qm::WinRect)

using namespace Qt::Literals::StringLiterals;
using namespace qm;

class AnimateTest : public QObject {
    Q_OBJECT
private slots:
    void sizedFromTheClipAndCentredOverTheOwner_data()
    {
        // avi is what AnimateStart is given and clip is what must end up playing; they differ only
        // in the aviNone row, which expects the find folder clip.
        QTest::addColumn<int>("avi");
        QTest::addColumn<int>("clip");
        QTest::addColumn<WinRect>("owner");
        QTest::newRow("find file") << int(aviFindFile) << int(aviFindFile) << WinRect{215, 55, 551, 630};
        QTest::newRow("none plays find folder") << int(aviNone) << int(aviFindFolder) << WinRect{215, 55, 551, 630};
        QTest::newRow("copy files") << int(aviCopyFiles) << int(aviCopyFiles) << WinRect{0, 0, 1024, 768};
        // An owner smaller than the busy window: the window starts above and left of it.
        QTest::newRow("small owner") << int(aviFindFile) << int(aviFindFile) << WinRect{300, 200, 50, 20};
    }
    void sizedFromTheClipAndCentredOverTheOwner()
    {
        QFETCH(int, avi);
        QFETCH(int, clip);
        QFETCH(WinRect, owner);
        // Declared before the window that takes it as owner, so the window is destroyed first; a
        // parent destroyed earlier would delete a child that lives on the stack.
        QWidget mainForm;
        setOuterRect(&mainForm, owner);
        TfmAnimate window(&mainForm);
        window.AnimateStart(&mainForm, u"ファイルの検索処理中！！"_s, TCommonAVI(avi));

        const QSize frames = TAnimate::clipSize(TCommonAVI(clip));
        QCOMPARE(window.Animate->commonAVI(), TCommonAVI(clip));
        QCOMPARE(window.Animate->size(), frames);
        const WinRect outer = outerRect(&window);
        // The window is the clip plus 4 across and 24 down: a 100 x 50 clip would need 104 x 74.
        QCOMPARE(outer.width, frames.width() + 4);
        QCOMPARE(outer.height, frames.height() + 24);
        // Integer division rounds toward zero, also below it: with an owner at 300, 50 wide, an
        // outer width of 101 gives 300 + (-51 / 2) = 275.
        QCOMPARE(outer.left, owner.left + (owner.width - outer.width) / 2);
        QCOMPARE(outer.top, owner.top + (owner.height - outer.height) / 2);
        if (owner.width < outer.width)
            QVERIFY(outer.left < owner.left && outer.top < owner.top);
        QCOMPARE(window.Animate->pos(), QPoint(0, 0));
        QCOMPARE(window.windowTitle(), u"ファイルの検索処理中！！"_s);
        QVERIFY(window.isVisible());
        QVERIFY(window.Animate->isPlaying());
    }

    // Only the constructor has run here, so this title is its own until AnimateStart replaces it.
    void designStateBeforeStart()
    {
        TfmAnimate window;
        QCOMPARE(window.windowTitle(), u"アニメーション"_s);
        QVERIFY(!window.isVisible());
        QVERIFY(!window.Animate->isPlaying());
    }

    void clipsMoveAndDiffer()
    {
        TAnimate folder;
        folder.setCommonAVI(aviFindFolder);
        TAnimate file;
        file.setCommonAVI(aviFindFile);
        // Images of different sizes are unequal anyway, so equal sizes make the next check one of
        // pixels.
        QCOMPARE(folder.size(), file.size());
        QVERIFY(folder.grab().toImage() != file.grab().toImage());

        const QImage first = file.grab().toImage();
        file.play();
        // QTRY_VERIFY runs the event loop while it waits, which lets the clip advance.
        QTRY_VERIFY(file.frame() != 0);
        QVERIFY(file.grab().toImage() != first);
    }

    void closeBoxHidesWithoutStopping()
    {
        QWidget mainForm;
        mainForm.resize(400, 300);
        TfmAnimate window(&mainForm);
        window.AnimateStart(&mainForm, u"x"_s, aviFindFile);
        // Playing before the close box: frames follow one another.
        const int before = window.Animate->frame();
        QTRY_VERIFY(window.Animate->frame() != before);
        window.close();
        QVERIFY(!window.isVisible());
        // The work goes on, and so does the clip: new frames keep coming.
        QVERIFY(window.Animate->isPlaying());
        // Three changes in a row, each with up to 2000 ms, rule out a single late frame passing
        // for a running clip.
        for (int step = 0; step < 3; ++step) {
            const int last = window.Animate->frame();
            QTRY_VERIFY_WITH_TIMEOUT(window.Animate->frame() != last, 2000);
        }
        QCOMPARE(window.Animate->commonAVI(), aviFindFile);
    }
};

// prepareEnvironment() has to come before QApplication, which reads QT_QPA_PLATFORM as it is
// built.
QM_WINDOW_TEST_MAIN(AnimateTest)
#include "animate_test.moc"
