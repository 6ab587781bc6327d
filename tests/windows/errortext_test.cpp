// Quillmark tests — every error a person meets is shown in Japanese, names its file or folder and
// is titled with the program's name: the settings file, the window state, the picker and the
// export, each driven through the window's own buttons.
#include "TestEnv.h"

#include "text/ErrorText.h"
#include "pgFmFolderSel.h"
#include "pgFmFtSetting.h"
#include "pgQuillmark.h"
#include "os/FileError.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <cerrno>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using qm::TfmFolderTree;

namespace {

struct Shown {
    QString title;
    QString text;
};

// Answers the windows a handler opens: the settings dialog is saved, the picker is left
// with "決 定", and every message box is recorded and closed.
class ModalDriver {
public:
    ModalDriver()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                boxes.append({box->windowTitle(), box->text()});
                box->close();
            } else if (auto *dialog = qobject_cast<qm::TfmFtSetting *>(modal)) {
                // Save once; after its error the dialog stays open and is cancelled.
                QPushButton *button = m_saved.contains(dialog) ? dialog->BtnCancel : dialog->BtnEntry;
                m_saved.append(dialog);
                QTimer::singleShot(0, button, &QPushButton::click);
            } else if (auto *picker = qobject_cast<qm::TfmFolderSel *>(modal)) {
                QTimer::singleShot(0, picker->BtnSelect, &QPushButton::click);
            }
        });
        m_timer.start(10);
    }
    QList<Shown> boxes;

private:
    QTimer m_timer;
    QList<QWidget *> m_saved;
};

QString home(const QString &rel)
{
    return qmtest::native(qmtest::home().path() + u'/' + rel);
}

}  // namespace

class ErrorTextTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        qmtest::clearStores();
        qm::setIniDirectory(qmtest::programDir());
        qm::FldrTreeDt = {};
        qm::StopRequested = false;
    }

    void causesAreJapanese()
    {
#ifdef Q_OS_WIN
        // The system's error codes there, not errno values.
        for (const int cause : std::initializer_list<int>{ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                ERROR_WRITE_PROTECT, ERROR_DIRECTORY, ERROR_SHARING_VIOLATION, ERROR_BAD_NETPATH,
                                ERROR_CHILD_MUST_BE_VOLATILE,
#else
        for (const int cause : {EACCES, ENOSPC, ENOENT, EROFS, EISDIR, ENOTDIR, EDQUOT, EIO, EPERM,
#endif
                                int(qm::platform::kNotRegularFile), int(qm::platform::kUnstorableText),
                                int(qm::platform::kWorkbookFailed), int(qm::platform::kIncompleteFile),
                                int(qm::platform::kLibraryMissing), int(qm::platform::kNoAnswer),
                                int(qm::platform::kNoSpreadsheetProgram), int(qm::platform::kReplacedMeanwhile),
                                int(qm::platform::kProgramBusy)}) {
            const QString text = qm::japaneseCause(cause);
            QVERIFY2(!text.contains(QRegularExpression(u"[A-Za-z]{3}"_s)), qPrintable(text));
            QVERIFY2(text.contains(QRegularExpression(u"[\u3040-\u30ff\u4e00-\u9fff]"_s)), qPrintable(text));
        }
    }

    void shownErrors()
    {
        struct Case {
            const char *name;
            std::function<void()> fault;                 // makes the error happen
            std::function<void(TfmFolderTree &)> act;    // presses the button that meets it
            QString names;                               // the file or folder the text must name
            int cause;                                   // error number shown; 0: the export's message
            std::function<void()> undo;
            QString opening;                             // what the text says it could not do
        };
#ifdef Q_OS_WIN
        // The system's own error codes for the same faults.
        const int isFolder = qm::platform::kNotRegularFile, notFolder = ERROR_PATH_NOT_FOUND, gone = ERROR_PATH_NOT_FOUND;
#else
        const int isFolder = EISDIR, notFolder = ENOTDIR, gone = ENOENT;
#endif
        const QString ini = qmtest::iniPath();
        const QString vanished = home(u"消えたフォルダー"_s);
        const auto press = [](QPushButton *TfmFolderTree::*button) {
            return [button](TfmFolderTree &w) { QTest::mouseClick(w.*button, Qt::LeftButton); };
        };
        const QList<Case> cases = {
            {"settings file is a folder", [&] { QDir().mkpath(ini); },
             press(&TfmFolderTree::BtnSetting), ini, isFolder, [&] { QDir(ini).removeRecursively(); },
             u"ファイル「"_s},
            {"settings folder runs through a file",
             [&] {
                 qmtest::writeFile(home(u"plain"_s), "x");
                 qm::setIniDirectory(home(u"plain/bin"_s));
             },
             press(&TfmFolderTree::BtnSetting), home(u"plain/bin/Quillmark.ini"_s), notFolder,
             [&] { QFile::remove(home(u"plain"_s)); }, u"ファイル「"_s},
#ifdef Q_OS_WIN
            {"window state key cannot be made",
             [] { QVERIFY2(qmtest::blockWindowState().isEmpty(), "the window state could not be blocked"); },
             press(&TfmFolderTree::BtnPrgEnd), u"HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark"_s,
             ERROR_CHILD_MUST_BE_VOLATILE, [] { qmtest::unblockWindowState(); }, u"レジストリのキー「"_s},
#else
            {"window state file is a folder", [&] { QDir().mkpath(qmtest::registryPath()); },
             press(&TfmFolderTree::BtnPrgEnd), qmtest::registryPath(), EISDIR,
             [&] { QDir(QFileInfo(qmtest::registryPath()).path()).removeRecursively(); }, u"ファイル「"_s},
#endif
            {"picker folder vanished",
             [&] {
                 QDir().mkpath(vanished);
                 qmtest::writeWindowState(vanished, 630, 551);
             },
             press(&TfmFolderTree::BtnFmDir), vanished, gone, [] {}, u"フォルダー「"_s},
            {"export without a spreadsheet program",
             [&] {
                 QVERIFY2(qmtest::useNoSheetProgram().isEmpty(), "there is a program for workbooks");
                 qmtest::writeFile(home(u"small/a.txt"_s), "a");
                 qmtest::writeWindowState(home(u"small"_s), 630, 551);
             },
             [](TfmFolderTree &w) {
                 QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
                 QTest::mouseClick(w.BtnXlsCnv, Qt::LeftButton);
             },
             QString(), 0, [] {}, QString()},
        };
        for (const Case &c : cases) {
            init();
            c.fault();
            ModalDriver driver;
            {
                TfmFolderTree w;
                w.show();
                QVERIFY(QTest::qWaitForWindowExposed(&w));
                if (c.names == vanished)
                    QDir(vanished).removeRecursively();  // after start-up took it as the folder
                c.act(w);
                QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 5000);
            }
            qmtest::restoreSheetProgram();
            c.undo();
            const Shown &box = driver.boxes.first();
            QCOMPARE(box.title, QCoreApplication::applicationName());
            if (c.cause == 0) {
                QCOMPARE(box.text, QString::fromUtf16(qm::kExportFailedMessage));
                continue;
            }
            QVERIFY2(box.text.contains(u"「"_s + c.names + u"」"_s), qPrintable(QString::fromUtf8(c.name) + u": "_s + box.text));
            QVERIFY2(box.text.startsWith(c.opening), qPrintable(QString::fromUtf8(c.name) + u": "_s + box.text));
            QVERIFY2(box.text.endsWith(u"原因："_s + qm::japaneseCause(c.cause)),
                     qPrintable(QString::fromUtf8(c.name) + u": "_s + box.text));
            // Apart from the names it quotes, no English is left.
            QString rest = box.text;
            rest.remove(c.names).remove(u"FolderNam"_s);
            QVERIFY2(!rest.contains(QRegularExpression(u"[A-Za-z]{3}"_s)), qPrintable(QString::fromUtf8(c.name) + u": "_s + box.text));
        }
    }
};

QM_WINDOW_TEST_MAIN(ErrorTextTest)
#include "errortext_test.moc"
