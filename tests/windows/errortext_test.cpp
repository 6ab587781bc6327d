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

#include <QProcess>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>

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

    // Each cause its own text, to the letter; a number without one keeps its number.
    void eachCauseItsOwnText()
    {
#ifndef Q_OS_WIN
        // The C library's own Japanese messages, where installed, come before the program's texts,
        // and once looked up they stay for the process: the texts are checked in a run of this
        // program that holds them off from its start (LANGUAGE names a language they are not in).
        if (qgetenv("LANGUAGE") != "en") {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"LANGUAGE"_s, u"en"_s);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), {u"eachCauseItsOwnText"_s});
            QVERIFY(child.waitForFinished(120000));
            const QString out = QString::fromUtf8(child.readAll());
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                         && out.contains(u"PASS   : ErrorTextTest::eachCauseItsOwnText()"_s),
                     qPrintable(out));
            return;
        }
#endif
        using namespace qm::platform;
        const struct {
            int cause;
            QString text;
        } cases[] = {
            {kNotRegularFile, u"通常のファイルではありません"_s},
            {kUnstorableText, u"ファイルに保存できない文字（改行など）を含んでいます"_s},
            {kNoSuchDrive, u"そのようなドライブはありません"_s},
            {kWorkbookFailed, u"ワークブックを作成できませんでした"_s},
            {kIncompleteFile, u"書き込んだファイルが不完全です（ディスクの空き不足など）"_s},
            {kLibraryMissing, u"ワークブックの作成に必要なライブラリがないか、壊れています"_s},
            {kNoAnswer, u"応答がありません（接続できないネットワーク上のフォルダーなど）"_s},
            {kNoHomeFolder, u"ホームフォルダーが分かりません（環境変数にもユーザー情報にもありません）"_s},
            {kNotPrivate, u"本人専用のフォルダーではありません（他のユーザーの所有、リンク、または他のユーザーも書き込めます）"_s},
            {kReplacedMeanwhile, u"書き込みの間に、ほかのプログラムがその名前に別のファイルを置きました"_s},
            {kNoSpreadsheetProgram, u"このプログラムも、ワークブックのファイルを開くほかのプログラムもインストールされていません"_s},
            {kProgramBusy, u"プログラムが使用中で、受け付けられませんでした（セルの編集中か、ダイアログが開いています）。編集を終えるかダイアログを閉じてから、もう一度お試しください"_s},
            {-99, u"システムエラー（番号 -99）"_s},
#ifndef Q_OS_WIN
            // Windows gives its own system's messages for its error codes.
            {EPIPE, u"読み手のいないパイプです（出力を受け取るプログラムが終了しました）"_s},
            {EPERM, u"操作は許可されていません"_s},
            {ENOENT, u"そのようなファイルやディレクトリはありません"_s},
            {EIO, u"入出力エラーです"_s},
            {ENXIO, u"そのようなデバイスやアドレスはありません"_s},
            {ENOMEM, u"メモリーが足りません"_s},
            {EACCES, u"アクセスが拒否されました"_s},
            {EBUSY, u"デバイスもしくはリソースが使用中です"_s},
            {EEXIST, u"ファイルが既に存在します"_s},
            {EXDEV, u"別のデバイスをまたぐリンクはできません"_s},
            {ENODEV, u"そのようなデバイスはありません"_s},
            {ENOTDIR, u"ディレクトリではありません"_s},
            {EISDIR, u"ディレクトリです"_s},
            {EINVAL, u"無効な引数です"_s},
            {ENFILE, u"開いているファイルが多すぎます"_s},
            {EMFILE, u"開いているファイルが多すぎます"_s},
            {ETXTBSY, u"ファイルが使用中です"_s},
            {EFBIG, u"ファイルが大きすぎます"_s},
            {ENOSPC, u"デバイスに空き領域がありません"_s},
            {EROFS, u"読み込み専用のファイルシステムです"_s},
            {ENAMETOOLONG, u"ファイル名が長すぎます"_s},
            {ELOOP, u"シンボリックリンクの階層が多すぎます"_s},
            {EDQUOT, u"ディスク使用量の制限を超えました"_s},
            {ENOEXEC, u"実行できる形式ではありません"_s},
            {EAGAIN, u"リソースが一時的に利用できません"_s},
            {ETIMEDOUT, u"接続がタイムアウトしました"_s},
            {ESTALE, u"ファイルハンドルが古くなっています（ネットワークのファイルシステム）"_s},
            {ECHILD, u"システムエラー（番号 %1）"_s.arg(ECHILD)},
#endif
        };
        for (const auto &c : cases)
            QCOMPARE(qm::japaneseCause(c.cause), c.text);

        // What could not be done, on which file, then the cause.
        const std::filesystem::path file = "/srv/共有/Quillmark.ini";
        const QString shown = qm::pathText(file);
        const struct {
            qm::platform::FileError error;
            QString text;
        } errors[] = {
            {{FileOp::Read, file, kNoAnswer}, u"ファイル「%1」を読み込めません。"_s.arg(shown)},
            {{FileOp::Write, file, kNoAnswer}, u"ファイル「%1」に書き込めません。"_s.arg(shown)},
            {{FileOp::Write, file, kNoAnswer, "FldrStr"}, u"ファイル「%1」に値「FldrStr」を書き込めません。"_s.arg(shown)},
            {{FileOp::WriteKey, file, kNoAnswer}, u"レジストリのキー「%1」に書き込めません。"_s.arg(shown)},
            {{FileOp::WriteKey, file, kNoAnswer, "Height"}, u"レジストリのキー「%1」に値「Height」を書き込めません。"_s.arg(shown)},
            {{FileOp::ReadFolder, file, kNoAnswer}, u"フォルダー「%1」を開けません。"_s.arg(shown)},
            {{FileOp::CreateFolder, file, kNoAnswer}, u"フォルダー「%1」を作成できません。"_s.arg(shown)},
            {{FileOp::Start, file, kNoAnswer}, u"プログラム「%1」を起動できません。"_s.arg(shown)},
            {{FileOp::HandOver, file, kNoAnswer}, u"プログラム「%1」に検索結果を渡せません。"_s.arg(shown)},
        };
        for (const auto &e : errors)
            QCOMPARE(qm::japaneseErrorText(e.error),
                     e.text + u"\n原因：応答がありません（接続できないネットワーク上のフォルダーなど）"_s);
        QCOMPARE(qm::japaneseErrorText(std::bad_alloc()), u"メモリーが足りません。"_s);
        QCOMPARE(qm::japaneseErrorText(std::runtime_error("disk on fire")), u"処理を続けられません。\n（disk on fire）"_s);
        QCOMPARE(qm::japaneseErrorText(std::make_exception_ptr(42)), u"原因不明のエラーが発生しました。"_s);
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
