// Quillmark — the drive and folder picker.
#include "pgFmFolderSel.h"

#include "DirectoryListBox.h"
#include "DriveComboBox.h"
#include "picker/FolderList.h"
#include "FormUtils.h"
#include "OwnedWindow.h"
#include "text/PathText.h"
#include "os/PathRules.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qm {

TfmFolderSel *fmFolderSel = nullptr;

namespace {
constexpr int kDesignWidth = 306;  // client size the control positions are laid out for
constexpr int kDesignHeight = 364;
constexpr int kMinOuterWidth = 248;
constexpr int kMinOuterHeight = 220;
constexpr int kLeftTop = akLeft | akTop;

struct Placed {
    const char *name;
    QRect design;
    int anchors;
};

// Positions at the design client size and the edges each control keeps its distance to.
const Placed kLayout[] = {
    {"STxDrive", {4, 5, 73, 20}, kLeftTop},
    {"DriveComb", {80, 4, 220, 22}, kLeftTop | akRight},
    {"STxFolder", {8, 40, 89, 20}, kLeftTop},
    {"DirListBox", {5, 60, 297, 275}, kLeftTop | akRight | akBottom},
    {"BtnSelect", {225, 32, 53, 25}, akTop | akRight},
    {"STxSelect", {8, 339, 291, 21}, akLeft | akRight | akBottom},
};

}  // namespace

TfmFolderSel::TfmFolderSel(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_anchors(std::make_unique<Anchors>(QSize(kDesignWidth, kDesignHeight)))
{
    setObjectName(u"fmFolderSel"_s);
    setWindowTitle(u"ドライブとフォルダーの選択"_s);
    setFont(gothicFont(16));
    setBackgroundColor(this, kSkyBlue);
    move(269, 172);  // replaced when shown
    resize(kDesignWidth, kDesignHeight);
    applyMinimumOuterSize();

    STxDrive = makeStaticText(this, u"STxDrive"_s, u"ドライブ"_s, true);
    DriveComb = new DriveComboBox(this);
    STxFolder = makeStaticText(this, u"STxFolder"_s, u"フォルダー"_s, false);
    DirListBox = new DirectoryListBox(this);
    // Enter belongs to the list (it opens a folder), so the button is no default button; Enter
    // still presses it when it has the focus (keyPressEvent).
    BtnSelect = makeButton(this, u"BtnSelect"_s, u"決 定"_s);
    STxSelect = makeStaticText(this, u"STxSelect"_s, QString(), true);
    // Button face until shown, then the window colour (see FormActivate).
    setBackgroundColor(STxSelect, QApplication::palette().color(QPalette::Button));

    DriveComb->setObjectName(u"DriveComb"_s);
    DirListBox->setObjectName(u"DirListBox"_s);

    for (const Placed &p : kLayout) {
        QWidget *control = findChild<QWidget *>(QString::fromLatin1(p.name));
        control->setGeometry(p.design);
        m_anchors->add(control, p.anchors);
    }

    // Keyboard order: drive box, folder list, button; the static texts take no focus.
    setTabChain({DriveComb, DirListBox, BtnSelect});

    connect(DriveComb, &DriveComboBox::changed, this, &TfmFolderSel::DriveCombChange);
    connect(DirListBox, &DirectoryListBox::changed, this, &TfmFolderSel::DirListBoxChange);
    connect(BtnSelect, &QPushButton::clicked, this, &TfmFolderSel::BtnSelectClick);

    // The list starts on a folder of its own; show it from the start.
    DirListBoxChange();
}

TfmFolderSel::~TfmFolderSel() = default;

void TfmFolderSel::linkDrives()
{
    DirListBox->setDrives(DriveComb->drives());
}

void TfmFolderSel::showEvent(QShowEvent *event)
{
    linkDrives();
    QDialog::showEvent(event);
    applyMinimumOuterSize();
    if (!m_activated) {
        m_activated = true;
        FormActivate();
    }
}

void TfmFolderSel::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // A window manager frames the window only once it is on screen: when the frame is then
    // known and differs from the one placed with, place once more (the user has not moved it).
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_activated
        && !m_placementChecked) {
        m_placementChecked = true;
        applyMinimumOuterSize();
        if (frameGeometry().size() - geometry().size() != m_placedFrame)
            placeOnScreen();
    }
}

void TfmFolderSel::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    m_anchors->apply(size());
}

void TfmFolderSel::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && focusWidget() == BtnSelect) {
        BtnSelect->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfmFolderSel::FormActivate()
{
    guarded(this, [&] {
        placeOnScreen();
        setBackgroundColor(STxSelect, QApplication::palette().color(QPalette::Base));
    });
}

void TfmFolderSel::DriveCombChange()
{
    guarded(this, [&] {
        try {
            DirListBox->setDrive(DriveComb->drive());
        } catch (...) {
            // The list stayed where it was: let the box name that drive again.
            const QSignalBlocker quiet(DriveComb);
            const QString shown = DirListBox->drive();
            if (DriveComb->drives().contains(shown))
                DriveComb->setDrive(shown);
            throw;
        }
    });
}

void TfmFolderSel::DirListBoxChange()
{
    STxSelect->setText(DirListBox->directory());
}

void TfmFolderSel::BtnSelectClick()
{
    accept();
}

void TfmFolderSel::placeOnScreen()
{
    m_placedFrame = frameGeometry().size() - geometry().size();
    setOuterRect(this, folderSelRect(outerRect(this), primaryScreenSize()));
}

void TfmFolderSel::applyMinimumOuterSize()
{
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize minimum(std::max(0, kMinOuterWidth - frame.width()),
                        std::max(0, kMinOuterHeight - frame.height()));
    if (minimumSize() != minimum)
        setMinimumSize(minimum);
}

bool runFolderPicker(QWidget *owner, TfmFolderSel *&fmFolderSelRef, TFldrTreeDt &state)
{
    // The stored folder enters as path bytes once; the list keeps it in that form, and it turns
    // into text again only for the status line and for storing the choice.
    const QByteArray folder = pathBytes(state.FmPath);

    const OwnedWindow<TfmFolderSel> owned(fmFolderSelRef, std::make_unique<TfmFolderSel>(owner));
    TfmFolderSel *picker = owned.get();

    picker->setWindowTitle(u"ドライブ＆フォルダーの選択"_s);
    picker->linkDrives();
    // The drive is the one the list will stand on (the list holds the box's drives).
    QString drive = picker->DirListBox->driveOf(folder);
    if (drive.isEmpty())  // not an absolute path: start from the first drive, the root
        drive = picker->DriveComb->drives().value(0, pathText(platform::mainRoot()));
    {
        // The list follows in the next step; its errors then reach the caller once.
        const QSignalBlocker quiet(picker->DriveComb);
        picker->DriveComb->setDrive(drive);
    }
    picker->DirListBox->setDrive(drive);
    picker->DirListBox->setDirectoryBytes(folder);

    picker->exec();  // no cancel: how it closed does not matter

    state.FmPath = bytesText(textSafeFolder(picker->DirListBox->directoryBytes()));
    return std::any_of(state.FmPath.cbegin(), state.FmPath.cend(), [](QChar c) { return c > u' '; });
}

}  // namespace qm
