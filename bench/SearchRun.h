// Quillmark — what the search benches share: timing, generated trees, one engine search, and
// one `tree` run as the yardstick. Header-only; each bench is one program.
#pragma once

#include "settings/IniFlData.h"
#include "search/SearchEngine.h"
#include "search/StringGrid.h"
#include "pgQuillmark.h"
#include "os/DirWalker.h"

#include <QCoreApplication>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace qmbench {

namespace fs = std::filesystem;
using namespace Qt::Literals::StringLiterals;

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

template <typename F>
double timeOf(F &&f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return seconds(std::chrono::steady_clock::now() - start);
}

template <typename F>
double bestOf(int runs, F &&f)
{
    double best = 1e100;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, timeOf(f));
    return best;
}

// A new folder under the temp folder; exits when it cannot be made.
inline fs::path makeTempDir(const char *prefix)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

inline void makeFile(const fs::path &path, off_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// The search benches' tree: `tops` top folders of `subs` subfolders each, every folder with
// kBenchFilesPerFolder files of sizes up to 200,000 bytes (one hidden), some names Japanese.
inline constexpr int kBenchFilesPerFolder = 9;

inline void fillBenchFolder(const fs::path &dir, int seed)
{
    static const char *const kNames[kBenchFilesPerFolder] = {"readme.txt", "main.cpp", "main.h", "Data.DLL",
                                                             "setup.EXE", "archive.tar.gz", ".hidden",
                                                             "notes.md", "picture.png"};
    for (int i = 0; i < kBenchFilesPerFolder; ++i)
        makeFile(dir / kNames[i], static_cast<off_t>((seed * 131 + i * 977) % 200000));
}

inline fs::path buildSearchTree(const char *prefix, int tops, int subs)
{
    const fs::path root = makeTempDir(prefix);
    int seed = 0;
    for (int t = 0; t < tops; ++t) {
        const fs::path top = root / ("folder" + std::to_string(t));
        fs::create_directory(top);
        fillBenchFolder(top, seed++);
        for (int s = 0; s < subs; ++s) {
            const fs::path sub = top / ("サブ" + std::to_string(s));
            fs::create_directory(sub);
            fillBenchFolder(sub, seed++);
        }
    }
    return root;
}

// One whole search as the search button runs it (time stamps on, "*.*", reading ahead), into a
// fresh grid; returns the rows written. `inPlace`: every folder read on this thread instead.
inline int runEngine(const fs::path &root, bool inPlace = false)
{
    qm::TStringGrid grid(5, 2, 64);
    qm::TIniFlData settings;
    settings.FldrStr = u"■"_s;
    settings.TmStamp = true;
    settings.FldrNam = true;
    const auto walker = qm::platform::makeSystemDirWalker();
    const qm::SearchState state{grid, settings, 8, {}};
    auto engine = inPlace ? std::make_unique<qm::SearchEngine>(state, *walker)
                          : std::make_unique<qm::SearchEngine>(state, &qm::platform::makeSystemDirWalker);
    engine->beginSearch({{u"*.*"_s, true}});
    engine->search(QString::fromStdString(root.string()));
    engine->endSearch();
    return engine->fileCount() + engine->folderCount();
}

// The whole search through the main window's search button, with the grid shown: the best of
// runs, after one unmeasured search when warmUp. rows gets the rows of the last search.
inline double windowSearchSeconds(const fs::path &root, int runs, bool warmUp, int &rows)
{
    qm::TfmFolderTree window;
    window.show();
    QCoreApplication::processEvents();
    qm::FldrTreeDt.FmPath = QString::fromStdString(root.string());
    if (warmUp)
        window.BtnSearchClick();
    const double best = bestOf(runs, [&] { window.BtnSearchClick(); });
    rows = window.grid().RowCount() - 1;
    return best;
}

// `tree -a -U -D -s` with the program's time format, output thrown away: the yardstick.
inline void runTree(const fs::path &root)
{
    const std::string dir = root.string();
    const char *argv[] = {"tree", "-a", "-U", "-D", "-s", "--timefmt", "%Y.%m.%d %H:%M",
                          "-o", "/dev/null", dir.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "tree", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        std::fprintf(stderr, "cannot start tree (Debian package tree)\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// Points HOME and the XDG folders at home, so that the main window reads and writes its stores
// there and not in the user's own.
inline void isolateStores(const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + u"/config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + u"/cache"_s).toUtf8());
    qm::setIniDirectory(home);
}

inline double vmHwmMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;  // kB
    }
    return 0;
}

}  // namespace qmbench
