// Quillmark tests — each window test program runs with its own home folder, settings folder and a
// 1024 x 768 offscreen screen at 96 dpi, so nothing touches the user's files.
#pragma once

#include "IniFlData.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>

namespace qmtest {

inline QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

// Settings file folder (stands for the executable's folder).
inline QString programDir()
{
    return home().path() + QStringLiteral("/bin");
}

inline QString iniPath()
{
    return programDir() + QStringLiteral("/Quillmark.ini");
}

// Where saves go when the user may not write the program's folder.
inline QString userIniPath()
{
    return home().path() + QStringLiteral("/config/Quillmk/Quillmark.ini");
}

inline QString registryPath()
{
    return home().path() + QStringLiteral("/config/Quillmk/registry.reg");
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeIni(const QByteArray &body)
{
    writeFile(iniPath(), body);
}

inline void writeRegistry(const QString &folder, int height, int width)
{
    QString escaped = folder;
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\")).replace(QStringLiteral("\""), QStringLiteral("\\\""));
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                        "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
                                        "\"FolderNam\"=\"%1\"\n\"Height\"=dword:%2\n\"Width\"=dword:%3\n")
                             .arg(escaped)
                             .arg(height, 8, 16, QLatin1Char('0'))
                             .arg(width, 8, 16, QLatin1Char('0'));
    writeFile(registryPath(), text.toUtf8());
}

// Removes both stores, as on a first start.
inline void clearStores()
{
    QFile::remove(iniPath());
    QFile::remove(userIniPath());
    QFile::remove(registryPath());
}

// Runs action on the next modal window once it is open (the caller then opens it). Keep the
// returned watcher alive until the modal window has been handled; destroying it stops watching.
[[nodiscard]] inline std::unique_ptr<QTimer> whenModal(std::function<void(QWidget *)> action)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, action] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            raw->stop();
            action(modal);
        }
    });
    timer->start();
    return timer;
}

// Records the text of the next message box into shown and closes the box.
[[nodiscard]] inline std::unique_ptr<QTimer> catchMessageBox(QString &shown)
{
    return whenModal([&shown](QWidget *box) {
        if (const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            shown = label->text();
        box->close();
    });
}

// A stand-in spreadsheet program "soffice" in binDir() that writes its arguments, one per line,
// to sofficeLog(). Put binDir() first on PATH to use it.
inline QString binDir()
{
    return home().path() + QStringLiteral("/fakebin");
}
inline QString sofficeLog()
{
    return home().path() + QStringLiteral("/soffice.log");
}
inline void installFakeSoffice()
{
    const QString program = binDir() + QStringLiteral("/soffice");
    writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                           + sofficeLog().toUtf8() + "'\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline void prepareEnvironment()
{
    const QByteArray root = home().path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    QDir().mkpath(programDir());
    const QString screen = home().path() + QStringLiteral("/screen.json");
    writeFile(screen, R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1024, "height": 768,
                          "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.toUtf8());
    qm::setIniDirectory(programDir());
}

}  // namespace qmtest

#define QM_WINDOW_TEST_MAIN(TestClass)                   \
    int main(int argc, char *argv[])                     \
    {                                                    \
        qmtest::prepareEnvironment();                    \
        QApplication app(argc, argv);                    \
        TestClass test;                                  \
        return QTest::qExec(&test, argc, argv);          \
    }
