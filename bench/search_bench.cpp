// Quillmark — timing of the folder search on a generated tree of 50,000 entries.
// Prints "ratio NAME VALUE" and "peak_mb NAME VALUE" lines; details go to stderr.
//
// Scenarios (run in this order on one tree, warm cache, best of kRuns):
//   engine/tree  the search engine alone (time stamps on, "*.*", hooks that do nothing) against
//                `tree -a -U -D -s --timefmt '%Y.%m.%d %H:%M' -o /dev/null DIR`; then the
//                program's peak memory (VmHWM) after those 50,000-row searches.
//   search/engine  the whole search through the main window's search button, with the grid
//                shown (offscreen), against the engine alone; then the peak memory after it.
// A scenario gets the shared context and may read what earlier ones measured (the engine's
// best time), so a whole-window search can be set against the engine alone.
#include "IniFlData.h"
#include "SearchEngine.h"
#include "pgQuillmark.h"
#include "StringGrid.h"
#include "platform/DirWalker.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

extern char **environ;

namespace {

constexpr int kRuns = 9;
constexpr int kTopFolders = 50;
constexpr int kSubFolders = 99;   // per top folder: 50 + 50 * 99 = 5,000 folders
constexpr int kFilesPerFolder = 9;  // 45,000 files: 50,000 entries in all

struct Context {
    fs::path root;               // the generated tree
    double engineSeconds = 0;    // best time of the engine alone, once measured
};

struct Scenario {
    const char *name;
    void (*run)(Context &);
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

template <typename F>
double bestOf(int runs, F &&f)
{
    double best = 1e100;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

void makeFile(const fs::path &path, off_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

void fillFolder(const fs::path &dir, int seed)
{
    static const char *const kNames[kFilesPerFolder] = {"readme.txt", "main.cpp", "main.h", "Data.DLL",
                                                        "setup.EXE", "archive.tar.gz", ".hidden",
                                                        "notes.md", "picture.png"};
    for (int i = 0; i < kFilesPerFolder; ++i)
        makeFile(dir / kNames[i], static_cast<off_t>((seed * 131 + i * 977) % 200000));
}

fs::path buildTree()
{
    std::string pattern = (fs::temp_directory_path() / "qm_search_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const fs::path root = pattern;
    int seed = 0;
    for (int t = 0; t < kTopFolders; ++t) {
        const fs::path top = root / ("folder" + std::to_string(t));
        fs::create_directory(top);
        fillFolder(top, seed++);
        for (int s = 0; s < kSubFolders; ++s) {
            const fs::path sub = top / ("サブ" + std::to_string(s));
            fs::create_directory(sub);
            fillFolder(sub, seed++);
        }
    }
    return root;
}

// One whole search as the search button runs it, into a fresh grid; returns the rows written.
int runEngine(const fs::path &root)
{
    qm::TStringGrid grid(5, 2, 64);
    qm::TIniFlData settings;
    settings.FldrStr = u"■"_s;
    settings.TmStamp = true;
    settings.FldrNam = true;
    QString extFilter;
    const std::int32_t charWidth = 8;
    const bool stop = false;
    std::int32_t files = 0, folders = 0;
    auto walker = qm::platform::makeSystemDirWalker();
    qm::SearchEngine engine({grid, settings, extFilter, charWidth, stop, files, folders}, *walker,
                            {[] {}, [](std::int32_t, std::int32_t) {}});
    engine.beginSearch({{u"*.*"_s, true}});
    engine.search(QString::fromStdString(root.string()));
    engine.endSearch();
    return files + folders;
}

// The walk alone, every folder read with times as the engine reads it: the part of the
// engine's time that is the file system's.
int walkOnly(qm::platform::DirWalker &walker, const std::string &path, qm::platform::DirListing &scratch)
{
    if (!walker.readFolder(path, true, scratch))
        return 0;
    std::vector<std::string> subfolders;
    int entries = static_cast<int>(scratch.entries.size());
    for (const auto &e : scratch.entries) {
        if (e.isDir)
            subfolders.push_back(path + '/' + std::string(scratch.name(e)));
    }
    for (const std::string &sub : subfolders)
        entries += walkOnly(walker, sub, scratch);
    return entries;
}

void runTree(const fs::path &root)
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

double vmHwmMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;  // kB
    }
    return 0;
}

void engineVsTree(Context &ctx)
{
    const int rows = runEngine(ctx.root);  // warms the cache for both
    runTree(ctx.root);
    if (rows != qm::kMaxSearchRows)
        std::fprintf(stderr, "warning: the engine wrote %d rows, not %d\n", rows, qm::kMaxSearchRows);
    // Interleaved, so that a busy moment of the machine hits all three alike.
    auto walker = qm::platform::makeSystemDirWalker();
    qm::platform::DirListing scratch;
    double tree = 1e100, walk = 1e100;
    ctx.engineSeconds = 1e100;
    for (int i = 0; i < kRuns; ++i) {
        tree = std::min(tree, bestOf(1, [&] { runTree(ctx.root); }));
        ctx.engineSeconds = std::min(ctx.engineSeconds, bestOf(1, [&] { runEngine(ctx.root); }));
        walk = std::min(walk, bestOf(1, [&] { walkOnly(*walker, ctx.root.string(), scratch); }));
    }
    std::fprintf(stderr, "engine %.4f s, tree %.4f s, walk alone %.4f s (%d rows, best of %d)\n",
                 ctx.engineSeconds, tree, walk, rows, kRuns);
    std::printf("ratio engine/tree %.3f\n", ctx.engineSeconds / tree);
    std::printf("peak_mb engine %.1f\n", vmHwmMb());
    std::fflush(stdout);
}

void searchVsEngine(Context &ctx)
{
    qm::TfmFolderTree window;
    window.show();
    QCoreApplication::processEvents();
    qm::FldrTreeDt.FmPath = QString::fromStdString(ctx.root.string());
    window.BtnSearchClick();  // warm-up
    const int rows = window.grid().RowCount() - 1;
    const double search = bestOf(kRuns, [&] { window.BtnSearchClick(); });
    std::fprintf(stderr, "window search %.4f s, engine %.4f s (%d rows, best of %d)\n", search,
                 ctx.engineSeconds, rows, kRuns);
    std::printf("ratio search/engine %.3f\n", search / ctx.engineSeconds);
    std::printf("peak_mb search %.1f\n", vmHwmMb());
    std::fflush(stdout);
}

const Scenario kScenarios[] = {
    {"engine/tree", engineVsTree},
    {"search/engine", searchVsEngine},
};

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The main window reads and writes its stores: keep them away from the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/config"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + u"/cache"_s).toUtf8());
    qm::setIniDirectory(home.path());
    QApplication app(argc, argv);

    Context ctx;
    std::fprintf(stderr, "building the tree...\n");
    ctx.root = buildTree();
    for (const Scenario &s : kScenarios) {
        std::fprintf(stderr, "scenario %s\n", s.name);
        s.run(ctx);
    }
    std::error_code ec;
    fs::remove_all(ctx.root, ec);
    return 0;
}
