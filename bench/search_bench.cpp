// Quillmark — timing of the folder search on a generated tree of 50,000 entries.
// Prints "ratio NAME VALUE" and "peak_mb NAME VALUE" lines; details go to stderr.
//
// Scenarios (run in this order on one tree, warm cache, best of kRuns):
//   engine/tree  the search engine alone (time stamps on, "*.*", hooks that do nothing) against
//                `tree -a -U -D -s --timefmt '%Y.%m.%d %H:%M' -o /dev/null DIR`; then the
//                program's peak memory (VmHWM) after those 50,000-row searches.
//   search/engine  the whole search through the main window's search button, with the grid
//                shown (offscreen), against the engine alone; then the peak memory after it.
//   folders-engine/tree  the same as engine/tree on a tree of folders alone: 200 folders of 200
//                subfolders, 40,200 folder rows.
//   xcb-search/engine  the whole search on that tree through the main window on a private Xvfb
//                with the xcb plugin (a child process of this bench), against the engine alone.
// `--only=NAME` runs one scenario (and the one whose figures it reads).
// A scenario gets the shared context and may read what earlier ones measured (the engine's
// best time), so a whole-window search can be set against the engine alone.
#include "PrivateX.h"
#include "SearchRun.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace qmbench;

namespace {

constexpr int kRuns = 9;
constexpr int kTopFolders = 50;
constexpr int kSubFolders = 99;   // per top folder: 50 + 50 * 99 = 5,000 folders
                                  // of kBenchFilesPerFolder files: 50,000 entries in all

constexpr int kFolderTops = 200;
constexpr int kFolderSubs = 200;    // 200 + 200 * 200 = 40,200 folders, no files

struct Context {
    fs::path root;               // the generated tree
    double engineSeconds = 0;    // best time of the engine alone, once measured
    fs::path foldersRoot;        // the tree of folders alone
    double foldersEngineSeconds = 0;
    std::string self;            // this program, to start it again under Xvfb
};

struct Scenario {
    const char *name;
    void (*run)(Context &);
    const char *needs;  // the scenario whose figures this one reads, or nullptr
};

fs::path buildTree()
{
    return buildSearchTree("qm_search_bench", kTopFolders, kSubFolders);
}

fs::path buildFoldersTree()
{
    const fs::path root = makeTempDir("qm_folders_bench");
    for (int t = 0; t < kFolderTops; ++t) {
        const fs::path top = root / ("フォルダ" + std::to_string(t));
        fs::create_directory(top);
        for (int s = 0; s < kFolderSubs; ++s)
            fs::create_directory(top / ("sub" + std::to_string(s)));
    }
    return root;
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

struct Timings {
    double engine = 1e100;   // reading ahead, as the search button runs it
    double inPlace = 1e100;  // every folder read on the search's own thread
    double walk = 1e100;     // the walk alone, no rows
    double tree = 1e100;
    int rows = 0;
};

// The engine, the walk alone and tree on one tree, best of kRuns each, interleaved so that a
// busy moment of the machine hits all of them alike. The first unmeasured runs warm the cache.
Timings engineAndTree(const fs::path &root)
{
    Timings t;
    t.rows = runEngine(root);
    runTree(root);
    auto walker = qm::platform::makeSystemDirWalker();
    qm::platform::DirListing scratch;
    for (int i = 0; i < kRuns; ++i) {
        t.tree = std::min(t.tree, timeOf([&] { runTree(root); }));
        t.engine = std::min(t.engine, timeOf([&] { runEngine(root); }));
        t.inPlace = std::min(t.inPlace, timeOf([&] { runEngine(root, true); }));
        t.walk = std::min(t.walk, timeOf([&] { walkOnly(*walker, root.string(), scratch); }));
    }
    std::fprintf(stderr,
                 "engine %.4f s (reading in place %.4f s), tree %.4f s, walk alone %.4f s (%d rows, best of %d)\n",
                 t.engine, t.inPlace, t.tree, t.walk, t.rows, kRuns);
    return t;
}

void engineVsTree(Context &ctx)
{
    const Timings t = engineAndTree(ctx.root);
    if (t.rows != qm::kMaxSearchRows)
        std::fprintf(stderr, "warning: the engine wrote %d rows, not %d\n", t.rows, qm::kMaxSearchRows);
    ctx.engineSeconds = t.engine;
    std::printf("ratio engine/tree %.3f\n", t.engine / t.tree);
    std::printf("peak_mb engine %.1f\n", vmHwmMb());
    std::fflush(stdout);
}

void searchVsEngine(Context &ctx)
{
    int rows = 0;
    const double search = windowSearchSeconds(ctx.root, kRuns, true, rows);
    std::fprintf(stderr, "window search %.4f s, engine %.4f s (%d rows, best of %d)\n", search,
                 ctx.engineSeconds, rows, kRuns);
    std::printf("ratio search/engine %.3f\n", search / ctx.engineSeconds);
    std::printf("peak_mb search %.1f\n", vmHwmMb());
    std::fflush(stdout);
}

void foldersEngineVsTree(Context &ctx)
{
    ctx.foldersRoot = buildFoldersTree();
    const Timings t = engineAndTree(ctx.foldersRoot);
    ctx.foldersEngineSeconds = t.engine;
    std::printf("ratio folders-engine/tree %.3f\n", t.engine / t.tree);
    std::fflush(stdout);
}

void xcbSearchVsEngine(Context &ctx)
{
    const fs::path out = ctx.foldersRoot.string() + ".seconds";
    {
        PrivateX x;
        const pid_t child = startChild({ctx.self, "--window-search=" + ctx.foldersRoot.string(),
                                        "--out=" + out.string()},
                                       {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"});
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the search under Xvfb failed (status %d)\n", status);
            return;
        }
    }
    double search = 0;
    int rows = 0;
    std::ifstream(out) >> search >> rows;
    std::error_code ec;
    fs::remove(out, ec);
    std::fprintf(stderr, "xcb window search %.4f s, engine %.4f s (%d rows, best of %d)\n", search,
                 ctx.foldersEngineSeconds, rows, kRuns);
    std::printf("ratio xcb-search/engine %.3f\n", search / ctx.foldersEngineSeconds);
    std::fflush(stdout);
}

const Scenario kScenarios[] = {
    {"engine/tree", engineVsTree, nullptr},
    {"search/engine", searchVsEngine, "engine/tree"},
    {"folders-engine/tree", foldersEngineVsTree, nullptr},
    {"xcb-search/engine", xcbSearchVsEngine, "folders-engine/tree"},
};

// The child of xcb-search/engine: the window search alone, its best time and rows to a file.
int windowSearchOnly(const fs::path &root, const std::string &out)
{
    int rows = 0;
    const double search = windowSearchSeconds(root, kRuns, true, rows);
    std::ofstream(out) << search << ' ' << rows << '\n';
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The main window reads and writes its stores: keep them away from the user's own.
    QTemporaryDir home;
    isolateStores(home.path());
    QApplication app(argc, argv);

    std::string windowSearchRoot, out, only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--only=", 7) == 0)
            only = argv[i] + 7;
        else if (std::strncmp(argv[i], "--window-search=", 16) == 0)
            windowSearchRoot = argv[i] + 16;
        else if (std::strncmp(argv[i], "--out=", 6) == 0)
            out = argv[i] + 6;
    }
    if (!windowSearchRoot.empty())
        return windowSearchOnly(windowSearchRoot, out);

    Context ctx;
    ctx.self = fs::read_symlink("/proc/self/exe").string();
    std::fprintf(stderr, "building the tree...\n");
    ctx.root = buildTree();
    for (const Scenario &s : kScenarios) {
        const bool wanted = only.empty() || only == s.name
                            || std::any_of(std::begin(kScenarios), std::end(kScenarios), [&](const Scenario &o) {
                                   return only == o.name && o.needs && std::strcmp(o.needs, s.name) == 0;
                               });
        if (!wanted)
            continue;
        std::fprintf(stderr, "scenario %s\n", s.name);
        s.run(ctx);
    }
    std::error_code ec;
    fs::remove_all(ctx.root, ec);
    fs::remove_all(ctx.foldersRoot, ec);
    return 0;
}
