// Quillmark tests — each window test program runs on a 1024 x 768 offscreen screen at 96 dpi with
// stores of its own: on POSIX systems a home, settings and cache folder of its own; on Windows,
// where the registry and the known folders cannot be moved, the values and files it touches are
// saved at start and put back at exit.
#pragma once

#include "FormUtils.h"
#include "settings/IniFlData.h"
#include "text/PathText.h"
#include "stores/KeyStore.h"
#include "os/UserDirs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#ifdef Q_OS_WIN
#include <QtGui/private/qzipreader_p.h>
#include <windows.h>
#include <shlwapi.h>
#else
#include <QProcess>
#endif

#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace qmtest {

inline QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

// A path as the program shows it: Windows writes "\" between names.
inline QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

#ifdef Q_OS_WIN
inline std::wstring wide(const QString &text)
{
    return text.toStdWString();
}
#endif

// The folder the program starts on when none is stored.
#ifdef Q_OS_WIN
inline const QString kDefaultFolder = QStringLiteral("C:");
#else
inline const QString kDefaultFolder = QStringLiteral("/");
#endif

// Settings file folder (stands for the executable's folder).
inline QString programDir()
{
    return native(home().path() + QStringLiteral("/bin"));
}

inline QString iniPath()
{
    return native(home().path() + QStringLiteral("/bin/Quillmark.ini"));
}

// Where saves go when the user may not write the program's folder.
inline QString userIniPath()
{
    return qm::pathText(qm::platform::userConfigDir() / u"Quillmark.ini");
}

// Where the spreadsheet hand-off writes its workbooks.
inline QString workbookDir()
{
    return qm::pathText(qm::platform::userCacheDir());
}

// The file that holds the window state on POSIX systems.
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

// True for a Windows program that runs under wine, whose own limits some skips are named after.
inline bool underWine()
{
#ifdef Q_OS_WIN
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// A link at `link` to the folder `target`, as the system follows it (QFile::link makes a shortcut
// file on Windows). True when it is there; else false with why not.
inline bool linkFolder(const QString &target, const QString &link, QString &why)
{
    if (QFileInfo(link).isDir())
        return true;
#ifdef Q_OS_WIN
    // The unprivileged flag works in developer mode; elsewhere the right to make links is needed.
    CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
    QFile::link(target, link);
#endif
    if (QFileInfo(link).isDir())
        return true;
    why = QStringLiteral("this system made no folder link at %1 (%2)")
              .arg(link, underWine() ? QStringLiteral("wine's CreateSymbolicLinkW does nothing")
                                     : QStringLiteral("Windows needs developer mode or the right to make links"));
    return false;
}

#ifdef Q_OS_WIN
inline constexpr const wchar_t *kStateKey = L"Software\\Quillmk\\Quillmark";
inline constexpr const wchar_t *kVendorKey = L"Software\\Quillmk";

// Removes HKEY_CURRENT_USER\Software\Quillmk when nothing is in it.
inline void removeEmptyVendorKey()
{
    HKEY vendor = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kVendorKey, 0, KEY_READ, &vendor) != ERROR_SUCCESS)
        return;
    DWORD keys = 0, values = 0;
    RegQueryInfoKeyW(vendor, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(vendor);
    if (keys == 0 && values == 0)
        RegDeleteKeyW(HKEY_CURRENT_USER, kVendorKey);
}
#endif

// The window state as the program reads it at start, written straight into the store: the
// registry on Windows, the registry file on POSIX systems.
inline void writeWindowState(const QString &folder, int height, int width)
{
#ifdef Q_OS_WIN
    const std::wstring text = wide(folder);
    const DWORD h = DWORD(height), w = DWORD(width);
    QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, kStateKey, L"FolderNam", REG_SZ, text.c_str(),
                             DWORD((text.size() + 1) * sizeof(wchar_t))), LSTATUS(ERROR_SUCCESS));
    QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, kStateKey, L"Height", REG_DWORD, &h, sizeof h), LSTATUS(ERROR_SUCCESS));
    QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, kStateKey, L"Width", REG_DWORD, &w, sizeof w), LSTATUS(ERROR_SUCCESS));
#else
    QString escaped = folder;
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\")).replace(QStringLiteral("\""), QStringLiteral("\\\""));
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                        "[HKEY_CURRENT_USER\\Software\\Quillmk\\Quillmark]\n"
                                        "\"FolderNam\"=\"%1\"\n\"Height\"=dword:%2\n\"Width\"=dword:%3\n")
                             .arg(escaped)
                             .arg(height, 8, 16, QLatin1Char('0'))
                             .arg(width, 8, 16, QLatin1Char('0'));
    writeFile(registryPath(), text.toUtf8());
#endif
}

// The window state the program stored, read through the platform's key store; nullopt when there
// is none. A value of the wrong type reads as an empty folder or -1.
struct WindowState {
    QString folder;
    int height = -1;
    int width = -1;
};
inline std::optional<WindowState> storedWindowState()
{
    const auto store = qm::platform::openUserKeyStore();
    const auto key = store->openKey(u"Software\\Quillmk\\Quillmark", false);
    if (!key)
        return std::nullopt;
    WindowState state;
    if (const auto folder = key->readValue(u"FolderNam"); folder && folder->type == qm::platform::ValueType::String)
        state.folder = QString::fromStdU16String(folder->text);
    for (auto [name, field] : {std::pair{u"Height", &state.height}, std::pair{u"Width", &state.width}}) {
        if (const auto number = key->readValue(name); number && number->type == qm::platform::ValueType::Dword)
            *field = int(number->number);
    }
    return state;
}

// Removes the window state, as on a first start.
inline void clearWindowState()
{
#ifdef Q_OS_WIN
    RegDeleteTreeW(HKEY_CURRENT_USER, kStateKey);
#else
    QFile::remove(registryPath());
#endif
}

// Makes the next write of the window state fail until unblockWindowState(): on POSIX systems the
// store's folder is taken by a plain file; on Windows the vendor key is made volatile, below which
// no lasting key can be made. Empty on success, else why it cannot be done here.
inline QString blockWindowState()
{
#ifdef Q_OS_WIN
    clearWindowState();
    removeEmptyVendorKey();
    HKEY vendor = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kVendorKey, 0, KEY_READ, &vendor) == ERROR_SUCCESS) {
        RegCloseKey(vendor);
        return QStringLiteral("HKEY_CURRENT_USER\\Software\\Quillmk holds other keys of this user");
    }
    const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kVendorKey, 0, nullptr, REG_OPTION_VOLATILE,
                                       KEY_READ, nullptr, &vendor, nullptr);
    if (rc != ERROR_SUCCESS)
        return QStringLiteral("cannot make a volatile key: error %1").arg(rc);
    RegCloseKey(vendor);
    return {};
#else
    const QString folder = home().path() + QStringLiteral("/config/Quillmk");
    QDir(folder).removeRecursively();
    writeFile(folder, "not a folder");
    return {};
#endif
}
inline void unblockWindowState()
{
#ifdef Q_OS_WIN
    removeEmptyVendorKey();
#else
    QFile::remove(home().path() + QStringLiteral("/config/Quillmk"));
#endif
}

// Removes both stores, as on a first start.
inline void clearStores()
{
    QFile::remove(iniPath());
    QFile::remove(userIniPath());
    clearWindowState();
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

// The spreadsheet program, played by a stand-in that writes the arguments it is started with,
// one per line, to handOffLog(): on POSIX systems "soffice" first on PATH, on Windows the program
// that opens .xlsx files (sheet_standin.exe beside the test, registered for this user).
inline QString handOffLog()
{
    return native(home().path() + QStringLiteral("/handoff.log"));
}

// The arguments the stand-in was started with; empty before it ran.
inline QStringList handOffs()
{
    QStringList lines = QString::fromUtf8(readFile(handOffLog())).split(u'\n');
    lines.removeAll(QString());
    return lines;
}

// How the program hands a workbook file over: "soffice -n FILE" (a new document from the file)
// on POSIX systems, the file alone to the program that opens it on Windows.
inline QStringList handOffArguments(const QString &book)
{
#ifdef Q_OS_WIN
    return {book};
#else
    return {QStringLiteral("-n"), book};
#endif
}

#ifdef Q_OS_WIN
inline constexpr const wchar_t *kSheetProgId = L"Quillmark.TestSheet";
// The user's own classes, and the machine's. Windows shows the two merged; wine reads only the
// machine's, so there the stand-in is registered in both.
inline constexpr const wchar_t *kUserClasses = L"Software\\Classes\\";

// The command the system runs to open an .xlsx file; empty when there is none.
inline QString sheetOpenCommand()
{
    wchar_t command[2048];
    DWORD size = DWORD(std::size(command));
    if (FAILED(AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_COMMAND, L".xlsx", L"open", command, &size)))
        return {};
    return QString::fromWCharArray(command);
}

inline QString standInCommand()
{
    const QString program = native(QCoreApplication::applicationDirPath() + QStringLiteral("/sheet_standin.exe"));
    return QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(program, handOffLog(), QStringLiteral("%1"));
}

inline void setDefaultValue(HKEY root, const std::wstring &key, const QString &value)
{
    const std::wstring text = wide(value);
    RegSetKeyValueW(root, key.c_str(), nullptr, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
}

// The ProgID .xlsx names under root\prefix; empty when none.
inline QString xlsxProgId(HKEY root, const std::wstring &prefix)
{
    wchar_t progId[256];
    DWORD size = sizeof progId;
    if (RegGetValueW(root, (prefix + L".xlsx").c_str(), nullptr, RRF_RT_REG_SZ, nullptr, progId, &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(progId);
}

inline void registerStandIn(HKEY root, const std::wstring &prefix)
{
    setDefaultValue(root, prefix + L".xlsx", QString::fromWCharArray(kSheetProgId));
    setDefaultValue(root, prefix + kSheetProgId + L"\\shell\\open\\command", standInCommand());
}

// Removes what registerStandIn wrote and nothing else.
inline void unregisterStandIn(HKEY root, const std::wstring &prefix)
{
    if (xlsxProgId(root, prefix) == QString::fromWCharArray(kSheetProgId))
        RegDeleteTreeW(root, (prefix + L".xlsx").c_str());
    RegDeleteTreeW(root, (prefix + kSheetProgId).c_str());
}

// The export drives Excel itself when it is installed, and never reaches the hand-off.
inline bool excelInstalled()
{
    CLSID clsid;
    return SUCCEEDED(CLSIDFromProgID(L"Excel.Application", &clsid));
}
#endif

// No program to hand workbooks to (and the stand-in gone). Empty on success, else why that cannot
// be arranged here.
inline QString useNoSheetProgram()
{
#ifdef Q_OS_WIN
    unregisterStandIn(HKEY_CURRENT_USER, kUserClasses);
    unregisterStandIn(HKEY_CLASSES_ROOT, L"");
    if (excelInstalled())
        return QStringLiteral("Excel is installed: the export drives it instead of handing a file over");
    if (const QString command = sheetOpenCommand(); !command.isEmpty())
        return QStringLiteral("this system opens .xlsx files with %1").arg(command);
#else
    qputenv("PATH", home().path().toUtf8() + "/empty");
#endif
    return {};
}

// The stand-in as the spreadsheet program, its log cleared. Empty on success, else why it cannot
// be used here.
inline QString useSheetStandIn()
{
    QFile::remove(handOffLog());
#ifdef Q_OS_WIN
    if (excelInstalled())
        return QStringLiteral("Excel is installed: the export drives it instead of handing a file over");
    registerStandIn(HKEY_CURRENT_USER, kUserClasses);
    // Only where the machine has no program of its own for the type (or one an earlier run
    // left there): nothing of the machine's is replaced.
    const QString machines = xlsxProgId(HKEY_CLASSES_ROOT, L"");
    if (sheetOpenCommand() != standInCommand()
        && (machines.isEmpty() || machines == QString::fromWCharArray(kSheetProgId)))
        registerStandIn(HKEY_CLASSES_ROOT, L"");
    if (const QString command = sheetOpenCommand(); command != standInCommand())
        return QStringLiteral("this system's own choice for .xlsx files (%1) comes first").arg(command);
#else
    const QString program = home().path() + QStringLiteral("/fakebin/soffice");
    writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + handOffLog().toUtf8() + "'\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFileInfo(program).path().toUtf8() + ":/usr/bin:/bin");
#endif
    return {};
}

// PATH as the test program found it; the stand-in goes first on it.
inline QByteArray &originalPath()
{
    static QByteArray path;
    return path;
}
inline void restoreSheetProgram()
{
#ifdef Q_OS_WIN
    unregisterStandIn(HKEY_CURRENT_USER, kUserClasses);
    unregisterStandIn(HKEY_CLASSES_ROOT, L"");
#else
    qputenv("PATH", originalPath());
#endif
}

// One part of a workbook (.xlsx, a zip archive) as bytes; empty when it cannot be read.
inline QByteArray workbookPart(const QString &book, const QString &part = QStringLiteral("xl/worksheets/sheet1.xml"))
{
#ifdef Q_OS_WIN
    // Windows has no unzip program; Qt's own reader (private to Qt) does the same.
    const QZipReader zip(book);
    return zip.fileData(part);
#else
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), book, part});
    unzip.waitForFinished();
    return unzip.readAllStandardOutput();
#endif
}

#ifdef Q_OS_WIN
// What the test program may change in the user's own stores, as it was at start; put back at exit.
class SavedStores {
public:
    SavedStores()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kStateKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            m_keyExisted = true;
            for (DWORD i = 0;; ++i) {
                Value value;
                value.name.resize(16384);
                value.data.resize(1 << 16);
                DWORD nameSize = DWORD(value.name.size()), dataSize = DWORD(value.data.size());
                if (RegEnumValueW(key, i, value.name.data(), &nameSize, nullptr, &value.type, value.data.data(),
                                  &dataSize) != ERROR_SUCCESS)
                    break;
                value.name.resize(nameSize);
                value.data.resize(dataSize);
                m_values.push_back(std::move(value));
            }
            RegCloseKey(key);
        }
        m_iniPath = userIniPath();
        if (QFile::exists(m_iniPath))
            m_ini = readFile(m_iniPath);
        m_workbooks = QDir(workbookDir()).entryList(QDir::Files);
    }
    ~SavedStores()
    {
        restoreSheetProgram();
        RegDeleteTreeW(HKEY_CURRENT_USER, kStateKey);
        if (m_keyExisted) {
            for (const Value &value : m_values)
                RegSetKeyValueW(HKEY_CURRENT_USER, kStateKey, value.name.c_str(), value.type, value.data.data(),
                                DWORD(value.data.size()));
            if (m_values.empty())
                RegCreateKeyW(HKEY_CURRENT_USER, kStateKey, nullptr);
        } else {
            removeEmptyVendorKey();
        }
        if (m_ini) {
            QFile f(m_iniPath);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(*m_ini);
        } else {
            QFile::remove(m_iniPath);
        }
        QDir workbooks(workbookDir());
        for (const QString &name : workbooks.entryList(QDir::Files)) {
            if (!m_workbooks.contains(name))
                workbooks.remove(name);
        }
    }

private:
    struct Value {
        std::wstring name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    bool m_keyExisted = false;
    std::vector<Value> m_values;
    QString m_iniPath;
    std::optional<QByteArray> m_ini;
    QStringList m_workbooks;
};
#endif

// The current folder the program was started in.
inline QString &startFolder()
{
    static QString folder;
    return folder;
}

inline void prepareEnvironment()
{
    const QByteArray root = home().path().toUtf8();
#ifdef Q_OS_WIN
    static SavedStores saved;
#else
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
#endif
    originalPath() = qgetenv("PATH");
    QDir().mkpath(programDir());
    const QString screen = home().path() + QStringLiteral("/screen.json");
    writeFile(screen, R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1024, "height": 768,
                          "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
#ifdef Q_OS_WIN
    // The platform's arguments are split at every ":", so the file is named from the current
    // folder, which is the home folder while the application starts (applicationReady).
    startFolder() = QDir::currentPath();
    QDir::setCurrent(home().path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
#else
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.toUtf8());
#endif
    qm::setIniDirectory(programDir());
}

// After the application object is made: the start-up's current folder is left again. The
// offscreen platform on Windows finds fonts without fontconfig's aliases, so the gothic faces'
// substitutes come from the program's own list, as its start-up installs them.
inline void applicationReady()
{
#ifdef Q_OS_WIN
    QDir::setCurrent(startFolder());
    qm::installFontSubstitutes();
#endif
}

}  // namespace qmtest

#define QM_WINDOW_TEST_MAIN(TestClass)                   \
    int main(int argc, char *argv[])                     \
    {                                                    \
        qmtest::prepareEnvironment();                    \
        QApplication app(argc, argv);                    \
        qmtest::applicationReady();                      \
        TestClass test;                                  \
        return QTest::qExec(&test, argc, argv);          \
    }
