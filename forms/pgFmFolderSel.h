// Quillmark — the drive and folder picker, and the steps of the main window's "参 照" button.
#pragma once

#include "settings/Fnc_FldrTree.h"

#include <QDialog>
#include <QSize>

#include <memory>

class QLabel;
class QPushButton;

namespace qm {

class Anchors;

class DirectoryListBox;
class DriveComboBox;

// The picker. It has no cancel: however it closes, the folder DirListBox shows is the choice.
class TfmFolderSel : public QDialog {
    Q_OBJECT
public:
    explicit TfmFolderSel(QWidget *parent = nullptr);
    ~TfmFolderSel() override;

    QLabel *STxDrive = nullptr;
    DriveComboBox *DriveComb = nullptr;
    QLabel *STxFolder = nullptr;
    DirectoryListBox *DirListBox = nullptr;
    QPushButton *BtnSelect = nullptr;
    QLabel *STxSelect = nullptr;  // shows DirListBox's folder

    // Gives DirListBox the drives of DriveComb, which probes the mounts the first time. A picker
    // that is never shown (the one made at start-up) never probes them.
    void linkDrives();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void FormActivate();
    void DriveCombChange();
    void DirListBoxChange();
    void BtnSelectClick();

private:
    void placeOnScreen();
    void applyMinimumOuterSize();

    bool m_activated = false;
    bool m_placementChecked = false;
    QSize m_placedFrame;  // frame size the placement was computed with
    std::unique_ptr<Anchors> m_anchors;
};

// The steps of the folder button "参 照" that are not the main window's own: opens a new picker
// owned by owner (named by fmFolderSelRef while it exists, the former window afterwards) on
// state.FmPath, waits until it closes and sets state.FmPath to the folder it shows ("/" for the root, no
// trailing separator otherwise; a folder whose name cannot be kept as text gives its nearest
// ancestor that can). Returns true when FmPath is not blank: the caller then shows FmPath in
// EdFmData and calls SetSearchButtons(true).
// Throws std::runtime_error naming the folder when FmPath cannot be shown (vanished, not a
// folder, unreadable): the picker is then not opened and state is unchanged.
bool runFolderPicker(QWidget *owner, TfmFolderSel *&fmFolderSelRef, TFldrTreeDt &state);

extern TfmFolderSel *fmFolderSel;

}  // namespace qm
