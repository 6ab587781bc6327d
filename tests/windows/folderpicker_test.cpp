// Quillmark — the drive and folder picker, driven as the user drives it, on real temp folders.
#include "DirectoryListBox.h"
#include "DriveComboBox.h"
#include "picker/DriveList.h"
#include "FormUtils.h"
#include "pgFmFolderSel.h"
#include "text/ErrorText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include "AsNobody.h"

#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>

#include <optional>
#endif

using namespace Qt::Literals::StringLiterals;
using qm::DirectoryListBox;
using qm::TfmFolderSel;

namespace {

// Collects and closes the error boxes shown while it lives.
class ErrorBoxCatcher {
public:
    ErrorBoxCatcher()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                box->close();
            }
        });
        m_timer.start(10);
    }
    QStringList texts;

private:
    QTimer m_timer;
};

struct PickerRun {
    bool shown = false;
    bool result = false;
    QString title;
    QString error;  // what runFolderPicker threw
    QString errorShown;  // the same as its caller shows it
    bool refClearedAfter = false;
};

// Runs the folder button's picker steps on state; act runs on the open picker, and whatever it
// leaves open is then closed by "決 定".
PickerRun runPicker(qm::TFldrTreeDt &state, const std::function<void(TfmFolderSel *)> &act)
{
    QWidget owner;
    TfmFolderSel *ref = nullptr;
    PickerRun run;
    QTimer opened;  // dies with this function, so it never fires on a picker that never opened
    opened.setSingleShot(true);
    QObject::connect(&opened, &QTimer::timeout, [&] {
        auto *picker = qobject_cast<TfmFolderSel *>(QApplication::activeModalWidget());
        if (!picker || picker != ref)
            return;
        run.shown = true;
        if (!QTest::qWaitForWindowExposed(picker))
            qWarning("picker not exposed");
        run.title = picker->windowTitle();
        if (act)
            act(picker);
        if (picker->isVisible())
            picker->BtnSelect->click();
    });
    opened.start(0);
    try {
        run.result = qm::runFolderPicker(&owner, ref, state);
    } catch (const std::runtime_error &e) {
        run.error = QString::fromUtf8(e.what());
        run.errorShown = qm::japaneseErrorText(e);
    }
    run.refClearedAfter = ref == nullptr;
    return run;
}

int rowOf(const QListWidget *list, const QString &text)
{
    for (int r = 0; r < list->count(); ++r) {
        if (list->item(r)->text() == text)
            return r;
    }
    return -1;
}

QStringList texts(const QListWidget *list)
{
    QStringList t;
    for (int r = 0; r < list->count(); ++r)
        t.append(list->item(r)->text());
    return t;
}

// Double-clicks the entry with the given text, as the user opens it.
bool doubleClick(DirectoryListBox *list, const QString &text)
{
    const int row = rowOf(list, text);
    if (row < 0)
        return false;
    QListWidgetItem *entry = list->item(row);
    list->scrollToItem(entry);
    // A real double-click starts with a click; the view ignores a double-click event without it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(entry).center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(entry).center());
    return true;
}

// A path as the picker shows it: with "\" between names on Windows.
QString subPath(const QTemporaryDir &tmp, const QString &rel)
{
    return QDir::toNativeSeparators(QDir::cleanPath(tmp.path() + u'/' + rel));
}

// The first entry of the list for a folder: the root "/", or its drive's root "C:\" on Windows.
QString rootEntry(const QString &path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path.left(3));
#else
    Q_UNUSED(path);
    return u"/"_s;
#endif
}

// The drive that holds the system: "/", or "C:" on Windows.
#ifdef Q_OS_WIN
const QString kMainDrive = u"C:"_s;
#else
const QString kMainDrive = u"/"_s;
#endif

#ifdef Q_OS_WIN
// Explorer's setting for hidden items of this user ("Hidden": 1 shows them, 2 hides them), set
// for one scope; what was there before is put back.
class ExplorerHiddenSetting {
public:
    explicit ExplorerHiddenSetting(DWORD value)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", 0,
                        nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr);
        DWORD old = 0, size = sizeof old;
        if (RegGetValueW(m_key, nullptr, L"Hidden", RRF_RT_REG_DWORD, nullptr, &old, &size) == ERROR_SUCCESS)
            m_old = old;
        set(value);
    }
    ~ExplorerHiddenSetting()
    {
        if (m_old)
            set(*m_old);
        else
            RegDeleteValueW(m_key, L"Hidden");
        RegCloseKey(m_key);
    }
    ExplorerHiddenSetting(const ExplorerHiddenSetting &) = delete;
    ExplorerHiddenSetting &operator=(const ExplorerHiddenSetting &) = delete;

private:
    void set(DWORD value)
    {
        RegSetValueExW(m_key, L"Hidden", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    }
    HKEY m_key = nullptr;
    std::optional<DWORD> m_old;
};

// Marks the file or folder with attributes (FILE_ATTRIBUTE_HIDDEN, ...); false when the file
// system keeps no such mark.
bool markFile(const QString &path, DWORD attributes)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    return SetFileAttributesW(name.c_str(), attributes)
           && (GetFileAttributesW(name.c_str()) & attributes) == attributes;
}
#endif

}  // namespace

class FolderPickerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void chooseRootGivesSlash();
    void chooseSubfolderGivesFullPath();
    void reopenAndCloseAtOnceKeepsFolder_data();
    void reopenAndCloseAtOnceKeepsFolder();
    void driveBoxFollowsFolderAndMovesList();
    void openedOnAnotherDriveShowsThatDrive();
    void driveThatCannotBeReadKeepsList();
    void placementArithmetic_data();
    void placementArithmetic();
    void placedOnceWhenShown();
    void vanishedFolderIsNotOpened();
    void unreadableSubfolderShowsErrorAndStaysOpen();
    void unreadableFolderIsNotOpened();
    void subfolderGoneSinceListedShowsErrorAndStaysOpen();
    void thousandsOfSubfoldersInNaturalOrder();
    void oddNamesAreShownAndOpen();
    void controlsLayoutAndLook();
    void hiddenFoldersAsExplorerShowsThem();

private:
    QTemporaryDir m_tmp;
#ifdef Q_OS_WIN
    std::optional<ExplorerHiddenSetting> m_hiddenItemsHidden;  // as Windows comes, for every case
#endif
};

void FolderPickerTest::initTestCase()
{
    QApplication::setApplicationName(u"Quillmark"_s);
    qm::installFontSubstitutes();
#ifndef Q_OS_WIN
    // The causes the error boxes give are the program's own texts, as on a system without the C
    // library's Japanese messages: where those are installed they would take their place.
    qputenv("LANGUAGE", "en");
#endif
    QVERIFY(m_tmp.isValid());
    QDir root(m_tmp.path());
    for (const QString &rel : {u"a/sub/deeper"_s, u"a/other"_s, u"a/.hidden"_s, u"b"_s})
        QVERIFY(root.mkpath(rel));
#ifdef Q_OS_WIN
    // Hidden there by its mark, not its name, and left out as Explorer leaves it out by default.
    m_hiddenItemsHidden.emplace(2);
    QVERIFY(markFile(subPath(m_tmp, u"a/.hidden"_s), FILE_ATTRIBUTE_HIDDEN));
#endif
}

void FolderPickerTest::cleanupTestCase()
{
#ifdef Q_OS_WIN
    m_hiddenItemsHidden.reset();
#endif
}

void FolderPickerTest::chooseRootGivesSlash()
{
    qm::TFldrTreeDt state{subPath(m_tmp, u"a"_s), 600, 500};
    const QString root = rootEntry(state.FmPath);
    QStringList shownWhileOpen;
    const PickerRun run = runPicker(state, [&](TfmFolderSel *p) {
        QVERIFY(doubleClick(p->DirListBox, root));
        shownWhileOpen = {p->DirListBox->directory(), p->STxSelect->text()};
    });
    QVERIFY(run.shown);
    QCOMPARE(run.title, u"ドライブ＆フォルダーの選択"_s);
    QCOMPARE(shownWhileOpen, (QStringList{root, root}));
    QCOMPARE(state.FmPath, root);
    QVERIFY(run.result);
    QVERIFY(run.refClearedAfter);
    QCOMPARE(state.Height, 600);
    QCOMPARE(state.Width, 500);
}

void FolderPickerTest::chooseSubfolderGivesFullPath()
{
    qm::TFldrTreeDt state{subPath(m_tmp, u"a"_s), 0, 0};
    const QString workingDir = QDir::currentPath();
    QStringList listed;
    const PickerRun run = runPicker(state, [&](TfmFolderSel *p) {
        listed = texts(p->DirListBox);
        QVERIFY(doubleClick(p->DirListBox, u"sub"_s));
        // Enter opens the current entry and must not close the picker.
        p->DirListBox->setCurrentRow(rowOf(p->DirListBox, u"deeper"_s));
        QTest::keyClick(p->DirListBox, Qt::Key_Return);
        QVERIFY(p->isVisible());
        QCOMPARE(p->STxSelect->text(), subPath(m_tmp, u"a/sub/deeper"_s));
    });
    QVERIFY(run.shown);
    // Ancestors from the root down, the folder, then its visible subfolders in order.
    const QString clean = QDir::cleanPath(m_tmp.path());
    const QString root = rootEntry(clean);
    const QStringList chain = clean.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    const QStringList subfolders{u"other"_s, u"sub"_s};
    const QStringList expected = QStringList{root} + chain + QStringList{u"a"_s} + subfolders;
    QCOMPARE(listed, expected);
    QCOMPARE(state.FmPath, subPath(m_tmp, u"a/sub/deeper"_s));
    QVERIFY(!state.FmPath.endsWith(QDir::separator()));
    QVERIFY(run.result);
    QCOMPARE(QDir::currentPath(), workingDir);  // moving in the list leaves it alone
}

void FolderPickerTest::reopenAndCloseAtOnceKeepsFolder_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("決 定") << u"button"_s;
    QTest::newRow("Enter on 決 定") << u"enter"_s;
    QTest::newRow("Escape") << u"escape"_s;
    QTest::newRow("window closed") << u"close"_s;
}

void FolderPickerTest::reopenAndCloseAtOnceKeepsFolder()
{
    QFETCH(QString, how);
    qm::TFldrTreeDt state{subPath(m_tmp, u"a/sub"_s), 0, 0};
    for (int round = 0; round < 2; ++round) {  // the second opening is on the stored choice
        QString status;
        const PickerRun run = runPicker(state, [&](TfmFolderSel *p) {
            status = p->STxSelect->text();
            if (how == u"enter"_s) {
                p->BtnSelect->setFocus();
                QTest::keyClick(p->BtnSelect, Qt::Key_Return);
                QVERIFY(!p->isVisible());
            } else if (how == u"escape"_s)
                QTest::keyClick(p, Qt::Key_Escape);
            else if (how == u"close"_s)
                p->close();
        });
        QVERIFY(run.shown);
        QCOMPARE(status, subPath(m_tmp, u"a/sub"_s));
        QCOMPARE(state.FmPath, subPath(m_tmp, u"a/sub"_s));
        QVERIFY(run.result);  // the caller disables the Excel button again
    }
}

void FolderPickerTest::driveBoxFollowsFolderAndMovesList()
{
    // The box is set to the drive holding the folder.
    qm::TFldrTreeDt state{subPath(m_tmp, u"a"_s), 0, 0};
    QString driveShown;
    QStringList drives;
    runPicker(state, [&](TfmFolderSel *p) {
        driveShown = p->DriveComb->drive();
        drives = p->DriveComb->drives();
    });
    QCOMPARE(driveShown, qm::driveOf(subPath(m_tmp, u"a"_s), drives));

    // Choosing another drive moves the list to its root. This machine's second mount points are
    // not ours to use, so a temp folder plays the second drive.
    TfmFolderSel picker;
    const QStringList fakeDrives{kMainDrive, subPath(m_tmp, u"b"_s)};
    picker.DriveComb->setDrives(fakeDrives);
    picker.DirListBox->setDrives(fakeDrives);
    picker.DirListBox->setDirectory(subPath(m_tmp, u"a/sub"_s));
    QCOMPARE(picker.DirListBox->drive(), kMainDrive);
    picker.DriveComb->setCurrentIndex(1);  // as the user picks it
    QCOMPARE(picker.DirListBox->directory(), subPath(m_tmp, u"b"_s));
    QCOMPARE(picker.STxSelect->text(), subPath(m_tmp, u"b"_s));
    QCOMPARE(picker.DirListBox->drive(), subPath(m_tmp, u"b"_s));
    picker.DriveComb->setCurrentIndex(0);
    QCOMPARE(picker.DirListBox->directory(), kMainDrive);
    // Moving within a drive does not move the box, and choosing the same drive does not move
    // the list.
    picker.DirListBox->setDirectory(subPath(m_tmp, u"a"_s));
    picker.DirListBox->setDrive(kMainDrive);
    QCOMPARE(picker.DirListBox->directory(), subPath(m_tmp, u"a"_s));
}

void FolderPickerTest::openedOnAnotherDriveShowsThatDrive()
{
#ifndef Q_OS_WIN
    // The drives after "/" here are the machine's own mounts.
    QSKIP("a second drive with a folder of its own is arranged only in the Windows lane");
#endif
    // A folder on a drive after the first, as the machine has it: the first drive with a
    // subfolder (under wine the test lane maps D: to a folder holding "data").
    QString drive, folder;
    const QStringList drives = qm::machineDrives();
    for (const QString &d : drives.mid(1)) {
        const QStringList subfolders = QDir(d + u'/').entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (!subfolders.isEmpty()) {
            drive = d;
            folder = QDir::toNativeSeparators(d + u'/' + subfolders.first());
            break;
        }
    }
    if (drive.isEmpty())
        QSKIP("this machine has no drive after the first with a folder on it");

    // The same folder as it may be stored: each opens on it with its drive in the box.
    const QString name = folder.mid(drive.size() + 1);
    const struct {
        const char *what;
        QString stored;
    } cases[] = {
        {"as the picker stores it", folder},
        {"with a trailing separator", folder + QDir::separator()},
        {"with \"/\" between names", QDir::fromNativeSeparators(folder)},
        {"with \"..\" inside", QDir::toNativeSeparators(folder + u"/../"_s + name)},
        {"climbing above the root", QDir::toNativeSeparators(drive + u"/../"_s + name)},
    };
    for (const auto &c : cases) {
        qm::TFldrTreeDt state{c.stored, 0, 0};
        QStringList shown;
        const PickerRun run = runPicker(state, [&](TfmFolderSel *p) {
            shown = {p->DriveComb->currentText(), p->DirListBox->drive(), p->DirListBox->directory()};
        });
        QVERIFY2(run.shown, c.what);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QVERIFY2(shown == (QStringList{drive, drive, folder}),
                 qPrintable(u"%1: %2"_s.arg(QString::fromLatin1(c.what), shown.join(u" | "_s))));
    }
}

void FolderPickerTest::driveThatCannotBeReadKeepsList()
{
    TfmFolderSel picker;
    const QString gone = subPath(m_tmp, u"no-such-drive"_s);
    picker.DriveComb->setDrives({kMainDrive, gone});
    picker.DirListBox->setDrives({kMainDrive, gone});
    picker.DirListBox->setDirectory(subPath(m_tmp, u"a"_s));
    ErrorBoxCatcher errors;
    picker.DriveComb->setCurrentIndex(1);
    QTRY_COMPARE(errors.texts.size(), 1);
    QVERIFY2(errors.texts.first().contains(gone), qPrintable(errors.texts.first()));
    QCOMPARE(picker.DirListBox->directory(), subPath(m_tmp, u"a"_s));
    QCOMPARE(picker.DriveComb->drive(), kMainDrive);  // the box names the drive still shown
}

void FolderPickerTest::placementArithmetic_data()
{
    QTest::addColumn<int>("screenW");
    QTest::addColumn<int>("screenH");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("left");
    QTest::newRow("1024x768, 322x400") << 1024 << 768 << 322 << 400 << 254 << 337;
    QTest::newRow("odd margins truncate") << 1025 << 769 << 322 << 400 << 254 << 337;
    // Smaller than the picker: nothing is clamped; -1/2 is 0 and -3/2 is -1.
    QTest::newRow("tiny screen") << 300 << 400 << 331 << 401 << 84 - 14 << -29;
    QTest::newRow("truncates toward zero") << 349 << 427 << 322 << 400 << 84 << 0;
    QTest::newRow("minus three") << 347 << 425 << 322 << 400 << 83 << -1;
}

void FolderPickerTest::placementArithmetic()
{
    QFETCH(int, screenW);
    QFETCH(int, screenH);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, top);
    QFETCH(int, left);
    const qm::WinRect r = qm::folderSelRect({5, 6, w, h}, {screenW, screenH});
    QCOMPARE(r.top, top);
    QCOMPARE(r.left, left);
    QCOMPARE(r.width, w);
    QCOMPARE(r.height, h);
}

void FolderPickerTest::placedOnceWhenShown()
{
    TfmFolderSel picker;
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    const qm::WinRect placed = qm::outerRect(&picker);
    QCOMPARE(placed, qm::folderSelRect(placed, qm::primaryScreenSize()));
    QCOMPARE(placed.width - (picker.frameGeometry().width() - picker.width()), 306);
    // Moved by the user, it stays there, also when it is activated again.
    picker.move(10, 20);
    picker.activateWindow();
    picker.hide();
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QCOMPARE(picker.frameGeometry().topLeft(), QPoint(10, 20));
}

void FolderPickerTest::vanishedFolderIsNotOpened()
{
    QFile file(subPath(m_tmp, u"a-file.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    for (const QString &bad : {subPath(m_tmp, u"gone"_s), subPath(m_tmp, u"a-file.txt"_s)}) {
        qm::TFldrTreeDt state{bad, 640, 480};
        const PickerRun run = runPicker(state, nullptr);
        QVERIFY(!run.shown);
        QVERIFY2(run.error.contains(bad), qPrintable(run.error));
        QCOMPARE(state.FmPath, bad);
        QCOMPARE(state.Height, 640);
        QVERIFY(run.refClearedAfter);
    }
}

#ifndef Q_OS_WIN
namespace {
// The error box's text for a folder that cannot be read, as the picker and its caller show it.
QString unreadableFolderText(const QString &folder)
{
    return u"フォルダー「%1」を開けません。\n原因：アクセスが拒否されました"_s.arg(folder);
}

// Fields a child sends back, parted by the record separator (the texts hold line breaks).
constexpr char16_t kFieldSeparator = u'\x1e';

std::string joinFields(const QStringList &fields)
{
    return fields.join(QChar(kFieldSeparator)).toStdString();
}

QStringList splitFields(const std::string &text)
{
    return QString::fromStdString(text).split(QChar(kFieldSeparator));
}

// A fixture nobody may read down to locked-parent, whose subfolder "locked" has mode 000.
struct LockedFixture {
    LockedFixture()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(locked + u"/inside"_s));
        qm::test::openToOthers(QFile::encodeName(tmp.path()).toStdString());
        qm::test::openToOthers(QFile::encodeName(parent).toStdString());
        QVERIFY(QFile::setPermissions(locked, {}));
    }
    ~LockedFixture() { QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    QTemporaryDir tmp;
    const QString parent = subPath(tmp, u"locked-parent"_s);
    const QString locked = subPath(tmp, u"locked-parent/locked"_s);
};
}  // namespace
#endif

// Run as a user whom mode bits stop (nobody, when the test runs as root).
void FolderPickerTest::unreadableSubfolderShowsErrorAndStaysOpen()
{
#ifdef Q_OS_WIN
    QSKIP("a folder is made unreadable by its security descriptor there, not by mode bits "
          "(subfolderGoneSinceListed covers the same error path)");
#else
    const LockedFixture fixture;
    const qm::test::NobodyRun run = qm::test::runAsNobody([&] {
        qm::TFldrTreeDt state{fixture.parent, 0, 0};
        QStringList errorsSeen;
        bool listed = false, clicked = false, stillOpen = false;
        QString shownAfter;
        runPicker(state, [&](TfmFolderSel *p) {
            ErrorBoxCatcher errors;
            listed = rowOf(p->DirListBox, u"locked"_s) >= 0;  // shown although it cannot be read
            clicked = doubleClick(p->DirListBox, u"locked"_s);
            (void)QTest::qWaitFor([&] { return !errors.texts.isEmpty(); }, 5000);
            QTest::qWait(50);  // a second box would show by now
            errorsSeen = errors.texts;
            stillOpen = p->isVisible();
            shownAfter = p->STxSelect->text();
        });
        return joinFields({listed ? u"listed"_s : u"not listed"_s, clicked ? u"clicked"_s : u"not clicked"_s,
                           stillOpen ? u"open"_s : u"closed"_s, shownAfter, state.FmPath,
                           QString::number(errorsSeen.size()), errorsSeen.join(u"|"_s)});
    });
    QCOMPARE(QString::fromStdString(run.problem), QString());
    const QStringList seen = splitFields(run.said);
    QCOMPARE(seen, (QStringList{u"listed"_s, u"clicked"_s, u"open"_s, fixture.parent, fixture.parent,
                                u"1"_s, unreadableFolderText(fixture.locked)}));
#endif
}

// The picker opened on a folder that cannot be read does not open; the error that reaches the
// caller is the one its handler shows. Run as nobody, as above.
void FolderPickerTest::unreadableFolderIsNotOpened()
{
#ifdef Q_OS_WIN
    QSKIP("a folder is made unreadable by its security descriptor there, not by mode bits");
#else
    const LockedFixture fixture;
    const qm::test::NobodyRun run = qm::test::runAsNobody([&] {
        qm::TFldrTreeDt state{fixture.locked, 640, 480};
        const PickerRun run = runPicker(state, nullptr);
        return joinFields({run.shown ? u"opened"_s : u"not opened"_s, run.refClearedAfter ? u"cleared"_s : u"left"_s,
                           state.FmPath, QString::number(state.Height), run.errorShown});
    });
    QCOMPARE(QString::fromStdString(run.problem), QString());
    QCOMPARE(splitFields(run.said), (QStringList{u"not opened"_s, u"cleared"_s, fixture.locked, u"640"_s,
                                                 unreadableFolderText(fixture.locked)}));
#endif
}

void FolderPickerTest::subfolderGoneSinceListedShowsErrorAndStaysOpen()
{
    QVERIFY(QDir().mkpath(subPath(m_tmp, u"c/soon-gone"_s)));
    qm::TFldrTreeDt state{subPath(m_tmp, u"c"_s), 0, 0};
    QStringList errorsSeen;
    bool stillOpen = false;
    QString afterError;
    runPicker(state, [&](TfmFolderSel *p) {
        QVERIFY(QDir().rmdir(subPath(m_tmp, u"c/soon-gone"_s)));
        ErrorBoxCatcher errors;
        QVERIFY(doubleClick(p->DirListBox, u"soon-gone"_s));
        QTRY_COMPARE(errors.texts.size(), 1);
        errorsSeen = errors.texts;
        stillOpen = p->isVisible();
        afterError = p->STxSelect->text();
    });
    QVERIFY(stillOpen);
    QVERIFY2(errorsSeen.value(0).contains(subPath(m_tmp, u"c/soon-gone"_s)),
             qPrintable(errorsSeen.value(0)));
    QCOMPARE(afterError, subPath(m_tmp, u"c"_s));
    QCOMPARE(state.FmPath, subPath(m_tmp, u"c"_s));
}

void FolderPickerTest::thousandsOfSubfoldersInNaturalOrder()
{
    const QString many = subPath(m_tmp, u"many"_s);
    QDir dir;
    for (int i = 1; i <= 3000; ++i)
        QVERIFY(dir.mkpath(many + u"/d"_s + QString::number(i)));
    DirectoryListBox list;
    list.setDirectory(many);
    const int folderRow = int(QDir::cleanPath(many).count(u'/'));  // "/" is row 0
    QCOMPARE(list.count(), folderRow + 1 + 3000);
    QCOMPARE(list.currentRow(), folderRow);
    QCOMPARE(list.item(folderRow)->text(), u"many"_s);
    QCOMPARE(list.item(folderRow + 1)->text(), u"d1"_s);
    QCOMPARE(list.item(folderRow + 9)->text(), u"d9"_s);
    QCOMPARE(list.item(folderRow + 10)->text(), u"d10"_s);
    QCOMPARE(list.item(list.count() - 1)->text(), u"d3000"_s);
}

void FolderPickerTest::oddNamesAreShownAndOpen()
{
    const QString parent = subPath(m_tmp, u"odd"_s);
    QStringList listed{u"with space"_s, u"日本語フォルダ"_s};
    for (const QString &name : listed)
        QVERIFY(QDir().mkpath(parent + QDir::separator() + name));
    QVERIFY(QDir().mkpath(parent));
#ifdef Q_OS_UNIX
    // Names are bytes here, and need not be UTF-8.
    const QByteArray badName("bad\xff\xfe name");
    QVERIFY(::mkdir((QFile::encodeName(parent) + '/' + badName).constData(), 0700) == 0);
    QVERIFY(::mkdir((QFile::encodeName(parent) + '/' + badName + "/inside").constData(), 0700)
            == 0);
    const QString badText = QFile::decodeName(badName);
    listed.prepend(badText);
#endif

    for (const QString &name : {u"with space"_s, u"日本語フォルダ"_s}) {
        qm::TFldrTreeDt state{parent, 0, 0};
        runPicker(state, [&](TfmFolderSel *p) {
            QCOMPARE(texts(p->DirListBox).mid(texts(p->DirListBox).indexOf(u"odd"_s) + 1), listed);
            QVERIFY(doubleClick(p->DirListBox, name));
        });
        QCOMPARE(state.FmPath, parent + QDir::separator() + name);
    }
#ifdef Q_OS_UNIX

    // A name that is not UTF-8 opens by its real bytes, and so does what is below it; as text
    // it cannot name the folder again, so the choice falls back to its nearest ancestor.
    qm::TFldrTreeDt state{parent, 0, 0};
    QByteArray opened;
    QString status;
    runPicker(state, [&](TfmFolderSel *p) {
        QVERIFY(doubleClick(p->DirListBox, badText));
        QVERIFY(doubleClick(p->DirListBox, u"inside"_s));
        opened = p->DirListBox->directoryBytes();
        status = p->STxSelect->text();
    });
    QCOMPARE(opened, QFile::encodeName(parent) + '/' + badName + "/inside");
    QCOMPARE(status, parent + u'/' + badText + u"/inside"_s);
    QCOMPARE(state.FmPath, parent);

    // QTemporaryDir removes by text names, which cannot reach this folder.
    ::rmdir((QFile::encodeName(parent) + '/' + badName + "/inside").constData());
    ::rmdir((QFile::encodeName(parent) + '/' + badName).constData());
#endif
}

void FolderPickerTest::controlsLayoutAndLook()
{
    TfmFolderSel picker;
    QCOMPARE(picker.windowTitle(), u"ドライブとフォルダーの選択"_s);
    QCOMPARE(picker.size(), QSize(306, 364));
    const Qt::WindowFlags flags = picker.windowFlags();
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                       | Qt::WindowMinMaxButtonsHint)));
    QCOMPARE(picker.palette().color(QPalette::Window), QColor(166, 202, 240));
    QCOMPARE(picker.font().family(), u"ＭＳ ゴシック"_s);
    QCOMPARE(picker.font().pixelSize(), 16);
    QCOMPARE(picker.BtnSelect->text(), u"決 定"_s);
    QCOMPARE(picker.STxDrive->text(), u"ドライブ"_s);
    QCOMPARE(picker.STxSelect->palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Button));
    QCOMPARE(picker.STxFolder->text(), u"フォルダー"_s);

    const struct {
        const char *name;
        QRect design;
        QRect grown;  // client 406 x 414
    } expected[] = {
        {"STxDrive", {4, 5, 73, 20}, {4, 5, 73, 20}},
        {"DriveComb", {80, 4, 220, 22}, {80, 4, 320, 22}},
        {"STxFolder", {8, 40, 89, 20}, {8, 40, 89, 20}},
        {"DirListBox", {5, 60, 297, 275}, {5, 60, 397, 325}},
        {"BtnSelect", {225, 32, 53, 25}, {325, 32, 53, 25}},
        {"STxSelect", {8, 339, 291, 21}, {8, 389, 391, 21}},
    };
    for (const auto &e : expected) {
        auto *w = picker.findChild<QWidget *>(QString::fromLatin1(e.name));
        QVERIFY2(w, e.name);
        QCOMPARE(w->geometry(), e.design);
    }
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    picker.resize(406, 414);
    for (const auto &e : expected)
        QCOMPARE(picker.findChild<QWidget *>(QString::fromLatin1(e.name))->geometry(), e.grown);

    // Tab order: drive box, list, button, and round again.
    const auto nextTabStop = [](QWidget *w) {
        QWidget *n = w->nextInFocusChain();
        while (n != w && (!(n->focusPolicy() & Qt::TabFocus) || w->isAncestorOf(n)))
            n = n->nextInFocusChain();
        return n;
    };
    QCOMPARE(nextTabStop(picker.DriveComb), static_cast<QWidget *>(picker.DirListBox));
    QCOMPARE(nextTabStop(picker.DirListBox), static_cast<QWidget *>(picker.BtnSelect));
    QCOMPARE(nextTabStop(picker.BtnSelect), static_cast<QWidget *>(picker.DriveComb));

    // The status text shows the list's folder from the start; after showing it has the window
    // colour, and the outer size cannot go below 248 x 220.
    QCOMPARE(picker.STxSelect->text(), picker.DirListBox->directory());
    QCOMPARE(picker.STxSelect->palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Base));
    QCOMPARE(qm::minOuterWidth(&picker), 248);
    QCOMPARE(qm::minOuterHeight(&picker), 220);
}

// On Windows the picker lists what Explorer shows: a hidden folder as the user's setting for
// hidden items says, one marked both hidden and system never; a folder marked system alone is
// listed.
void FolderPickerTest::hiddenFoldersAsExplorerShowsThem()
{
#ifndef Q_OS_WIN
    QSKIP("hiding goes by name here (a leading dot), which chooseSubfolderGivesFullPath shows");
#else
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    for (const QString &name : {u"plain"_s, u"hidden"_s, u"system"_s, u"protected"_s})
        QVERIFY(QDir(tmp.path()).mkpath(name));
    if (!markFile(subPath(tmp, u"hidden"_s), FILE_ATTRIBUTE_HIDDEN)
        || !markFile(subPath(tmp, u"system"_s), FILE_ATTRIBUTE_SYSTEM)
        || !markFile(subPath(tmp, u"protected"_s), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        QSKIP("this file system keeps no hidden or system mark");
    const struct {
        DWORD setting;
        QStringList listed;
    } cases[] = {
        {1, {u"hidden"_s, u"plain"_s, u"system"_s}},
        {2, {u"plain"_s, u"system"_s}},
    };
    for (const auto &c : cases) {
        const ExplorerHiddenSetting setting(c.setting);
        qm::TFldrTreeDt state{subPath(tmp, u""_s), 0, 0};
        QStringList listed;
        runPicker(state, [&](TfmFolderSel *p) {
            // The entries below the folder itself, which follows its ancestors.
            const QStringList all = texts(p->DirListBox);
            listed = all.mid(all.lastIndexOf(QDir(tmp.path()).dirName()) + 1);
        });
        QVERIFY2(listed == c.listed, qPrintable(u"Hidden=%1: %2"_s.arg(c.setting).arg(listed.join(u", "_s))));
    }
#endif
}

QTEST_MAIN(FolderPickerTest)
#include "folderpicker_test.moc"
