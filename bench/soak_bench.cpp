// Quillmark — soak run: many searches and exports of a 10,000-row tree in one process, through the
// main window (offscreen), with the spreadsheet hand-off going to a stand-in "soffice" on PATH.
// Prints the peak and current memory at the start, after the first round and at the end.
#include "settings/IniFlData.h"
#include "pgQuillmark.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 99;  // 100 folder rows + 9,900 file rows

// VmHWM and VmRSS of this process in MB.
std::pair<double, double> memoryMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    double hwm = 0, rss = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::atof(line.c_str() + 6) / 1024.0;
        else if (line.rfind("VmRSS:", 0) == 0)
            rss = std::atof(line.c_str() + 6) / 1024.0;
    }
    return {hwm, rss};
}

void report(const char *when)
{
    const auto [hwm, rss] = memoryMb();
    std::printf("peak_mb soak_%s %.1f\n", when, hwm);
    std::printf("rss_mb soak_%s %.1f\n", when, rss);
    std::fflush(stdout);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char *argv[])
{
    int rounds = 200;
    if (argc > 1)
        rounds = std::max(1, std::atoi(argv[1]));

    // Everything the program keeps goes below one temp folder: settings, key store, workbooks.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    // The stand-in takes the workbook ("soffice -n FILE") and drops it, so the disk does not fill.
    const QString bin = home.path() + u"/bin"_s;
    writeFile(bin + u"/soffice"_s, "#!/bin/sh\nrm -f -- \"$2\"\n");
    QFile::setPermissions(bin + u"/soffice"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.toUtf8() + ":/usr/bin:/bin");
    qm::setIniDirectory(home.path() + u"/settings"_s);

    const QString tree = home.path() + u"/tree"_s;
    for (int d = 0; d < kFolders; ++d) {
        const QString folder = tree + u"/folder%1"_s.arg(d, 3, 10, QChar(u'0'));
        QDir().mkpath(folder);
        for (int f = 0; f < kFilesPerFolder; ++f)
            writeFile(folder + u"/file%1.txt"_s.arg(f), QByteArray::number(f));
    }

    QApplication app(argc, argv);
    report("start");

    qm::TfmFolderTree window;
    qm::fmFolderTree = &window;
    window.show();
    qm::FldrTreeDt.FmPath = tree;

    // A failed export shows a message box: count it and close it so the run goes on.
    int failures = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            ++failures;
            modal->close();
        }
    });
    closer.start(20);

    // Each round runs from the event loop, as a click does, so what the window releases with
    // deleteLater (the busy animation of every search) goes as it would in the program.
    const auto started = std::chrono::steady_clock::now();
    int badCounts = 0;
    int round = 0;
    std::function<void()> step = [&] {
        QTest::mouseClick(window.BtnSearch, Qt::LeftButton);
        if (qm::FileCount + qm::FolderCount != kFolders * (kFilesPerFolder + 1) ||
            window.grid().RowCount() - 1 != qm::FileCount + qm::FolderCount)
            ++badCounts;
        QTest::mouseClick(window.BtnXlsCnv, Qt::LeftButton);
        ++round;
        if (round == 1)
            report("after_first_round");
        else if (round % 50 == 0 && round < rounds)
            report(("after_round_" + std::to_string(round)).c_str());
        if (round < rounds)
            QTimer::singleShot(0, step);
        else
            QCoreApplication::quit();
    };
    QTimer::singleShot(0, step);
    QApplication::exec();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report("end");

    // Workbooks still in the cache (the stand-in removes each one it is handed).
    const QDir cache(home.path() + u"/cache/Quillmk"_s);
    const int left = int(cache.entryList(QDir::Files).size());
    std::printf("rounds soak %d\nseconds soak %.1f\nfailed_exports soak %d\nbad_counts soak %d\n"
                "workbooks_left soak %d\n",
                rounds, seconds, failures, badCounts, left);
    qm::fmFolderTree = nullptr;
    window.close();
    return failures || badCounts ? 1 : 0;
}
