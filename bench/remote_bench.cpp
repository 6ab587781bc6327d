// Quillmark — the folder search on a slow network share: a generated tree of 20,000 entries in
// 1,000 folders, mounted through latencyfs with 1 ms per file system operation and nothing
// cached by the kernel. Prints "ratio NAME VALUE" lines; details go to stderr.
//
//   remote/tree           the engine alone (time stamps on, "*.*") against
//                         `tree -a -U -D -s --timefmt '%Y.%m.%d %H:%M' -o /dev/null` on the mount
//   remote-search/engine  the whole search through the main window (offscreen) against the
//                         engine alone, on the mount
//   remote-lookups/entry  the engine's look-ups (latencyfs's own count of getattr, which is
//                         how look-ups reach it) per entry listed
// Every run lists the share anew, so one run of each is measured, in the order tree, engine,
// window, each on a mount of its own so that latencyfs counts its operations alone.
// Options: --delay=MS (default 1).
#include "LatencyMount.h"
#include "SearchRun.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

using namespace Qt::Literals::StringLiterals;
using namespace qmbench;

namespace {

constexpr int kTopFolders = 10;
constexpr int kSubFolders = 99;       // 10 + 10 * 99 = 1,000 folders
constexpr int kFilesPerFolder = 19;   // 19,000 files: 20,000 entries in all

fs::path buildTree(const fs::path &root)
{
    fs::create_directory(root);
    int seed = 0;
    const auto fill = [&](const fs::path &dir) {
        for (int i = 0; i < kFilesPerFolder; ++i)
            makeFile(dir / ("ファイル" + std::to_string(i) + (i % 3 ? ".txt" : ".dat")),
                     static_cast<off_t>((seed * 131 + i * 977) % 100000));
        ++seed;
    };
    for (int t = 0; t < kTopFolders; ++t) {
        const fs::path top = root / ("share" + std::to_string(t));
        fs::create_directory(top);
        fill(top);
        for (int s = 0; s < kSubFolders; ++s) {
            const fs::path sub = top / ("folder" + std::to_string(s));
            fs::create_directory(sub);
            fill(sub);
        }
    }
    return root;
}

// latencyfs's counts by operation, as it wrote them at its end.
using OpCounts = std::map<std::string, long long>;

// Runs `f` on the tree at `source` mounted afresh through latencyfs; returns the operations the
// mount answered, printed on stderr.
OpCounts onMount(const fs::path &source, const fs::path &work, const std::string &name,
                 const std::string &delay, const std::function<void(const fs::path &)> &f)
{
    const fs::path share = work / name;
    const fs::path stats = work / (name + ".stats");
    fs::create_directory(share);
    {
        LatencyMount mount(source, share, {"--delay=" + delay, "--stats=" + stats.string()});
        f(share);
    }
    OpCounts counts;
    std::ifstream in(stats);
    std::string op;
    long long count = 0, delayedUs = 0;
    std::fprintf(stderr, "  latencyfs operations of %s (name count delayed_us):", name.c_str());
    while (in >> op >> count >> delayedUs) {
        counts[op] = count;
        std::fprintf(stderr, " %s %lld %lld;", op.c_str(), count, delayedUs);
    }
    std::fprintf(stderr, "\n");
    return counts;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string delay = "1";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--delay=", 8) == 0)
            delay = argv[i] + 8;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    isolateStores(home.path());
    QApplication app(argc, argv);

    const fs::path work = makeTempDir("qm_remote_bench");
    std::fprintf(stderr, "building the tree...\n");
    const fs::path source = buildTree(work / "source");
    std::fprintf(stderr, "%s ms per operation\n", delay.c_str());

    double tree = 0;
    onMount(source, work, "tree", delay, [&](const fs::path &share) { tree = timeOf([&] { runTree(share); }); });
    std::fprintf(stderr, "tree %.2f s\n", tree);
    int rows = 0;
    double engine = 0;
    const OpCounts engineOps = onMount(source, work, "engine", delay, [&](const fs::path &share) {
        engine = timeOf([&] { rows = runEngine(share); });
    });
    std::fprintf(stderr, "engine %.2f s (%d rows)\n", engine, rows);
    std::printf("ratio remote/tree %.3f\n", engine / tree);
    const auto getattr = engineOps.find("getattr");
    if (getattr != engineOps.end() && rows > 0)
        std::printf("ratio remote-lookups/entry %.3f\n", static_cast<double>(getattr->second) / rows);
    std::fflush(stdout);

    double search = 0;
    onMount(source, work, "window", delay, [&](const fs::path &share) {
        search = windowSearchSeconds(share, 1, false, rows);
    });
    std::fprintf(stderr, "window search %.2f s (%d rows)\n", search, rows);
    std::printf("ratio remote-search/engine %.3f\n", search / engine);
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
