// Quillmark — the small busy window that plays an animation while a long operation runs.
#pragma once

#include <QWidget>

class QTimer;

namespace qm {

// The shell's animations, by their order there.
enum TCommonAVI {
    aviNone,
    aviFindFolder,
    aviFindFile,
    aviFindComputer,
    aviCopyFiles,
    aviCopyFile,
    aviRecycleFile,
    aviEmptyRecycle,
    aviDeleteFile
};

// An animation control: plays one of our own clips, drawn by the program, over and over.
// Opening a clip sizes the control to the clip's frames.
class TAnimate : public QWidget {
    Q_OBJECT
public:
    explicit TAnimate(QWidget *parent = nullptr);

    TCommonAVI commonAVI() const { return m_avi; }
    // aviNone shows nothing; any other value opens that clip and sizes the control to it.
    void setCommonAVI(TCommonAVI avi);
    static QSize clipSize(TCommonAVI avi);

    void play();
    void stop();
    bool isPlaying() const;
    int frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TCommonAVI m_avi = aviNone;
    int m_frame = 0;
    QTimer *m_timer;
};

class TfmAnimate : public QWidget {
    Q_OBJECT
public:
    // A top-level window when parent is null, else a window owned by parent.
    explicit TfmAnimate(QWidget *parent = nullptr);

    // Sizes the window to the clip, centres it over MainForm, shows it with the caption Comment
    // and starts the clip; aviNone plays the find-folder clip. Returns at once.
    void AnimateStart(QWidget *MainForm, const QString &Comment, TCommonAVI ComnAVI);

    TAnimate *Animate = nullptr;
};

extern TfmAnimate *fmAnimate;

}  // namespace qm
