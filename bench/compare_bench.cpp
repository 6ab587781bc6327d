// Quillmark — quillmark-export --compare: a search held against its earlier report, against the
// same search written without one. Prints "ratio NAME VALUE" lines; details go to stderr.
//
// The search bench's tree (1,000 rows a top folder) is written as JSON Lines, then 5 % of its
// entries change: in every sixth folder a file is added, in another sixth one is removed, in
// another sixth one changes its size. Both runs of the changed tree are whole processes, one
// after the other:
//   ratio compare/export            the time of `--compare OLD` over the plain export's
//   ratio compare-peak/export-peak  their peak resident sets (OLD is held in a hash by path)
// 200,000 rows unless `--million` (1,000,000); the lines say how many. `--csv` writes and
// compares CSV instead.
#include "ChildProcess.h"
#include "SearchRun.h"


#include <cstring>
#include <fstream>

#ifndef QM_EXPORT_PROGRAM
#error "QM_EXPORT_PROGRAM must name the quillmark-export program"
#endif

using namespace qmbench;

namespace {

constexpr int kSubfolders = 99;
constexpr int kRowsPerTop = 1000;
constexpr int kDefaultTops = 200;
constexpr int kMillionTops = 1000;
// One folder in six gets each change: three kinds, half the folders, about 5 % of the rows
// (a folder holds one of ten rows).
constexpr int kChangeEvery = 6;

struct Measured {
    double seconds = 0;
    double peakMb = 0;
};

Measured runCommand(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{QM_EXPORT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const ChildUsage u = waitMeasured(startChild(argv), start);
    Measured m{u.seconds, u.peakMb};
    if (!WIFEXITED(u.status) || WEXITSTATUS(u.status) != 0) {
        std::fprintf(stderr, "quillmark-export failed (status %d)\n", u.status);
        std::exit(1);
    }
    return m;
}

// The changes: a sixth of the folders each gains, loses or changes a file. Returns the count.
long long changeTree(const fs::path &root)
{
    long long changed = 0, folder = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_directory())
            continue;
        const fs::path dir = it->path();
        switch (folder++ % kChangeEvery) {
        case 0: makeFile(dir / "added.txt", 1234); ++changed; break;
        case 2: fs::remove(dir / "notes.md"); ++changed; break;
        case 4: makeFile(dir / "main.cpp", 4321); ++changed; break;
        default: break;
        }
    }
    return changed;
}

long long linesWith(const fs::path &file, const std::string &text)
{
    std::ifstream in(file);
    long long n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    bool million = false, csv = false;
    for (int i = 1; i < argc; ++i) {
        million = million || std::strcmp(argv[i], "--million") == 0;
        csv = csv || std::strcmp(argv[i], "--csv") == 0;
    }
    const int tops = million ? kMillionTops : kDefaultTops;
    const long long rows = (long long)tops * kRowsPerTop;
    const std::string ext = csv ? ".csv" : ".jsonl";
    const fs::path work = makeTempDir("qm_compare_bench");
    const fs::path root = buildSearchTree("qm_compare_tree", tops, kSubfolders);
    const fs::path old = work / ("old" + ext), plain = work / ("plain" + ext), compared = work / ("compared" + ext);
    runCommand({"--quiet", "--all", "--times", root.string(), "-o", old.string()});
    const long long changes = changeTree(root);
    const Measured exported = runCommand({"--quiet", "--all", "--times", root.string(), "-o", plain.string()});
    const Measured comparedRun =
        runCommand({"--quiet", "--all", "--times", root.string(), "--compare", old.string(), "-o", compared.string()});
    fs::remove_all(root);
    std::fprintf(stderr, "%lld rows (%s), %lld files changed: export %.2f s, peak %.0f MB; compare %.2f s, peak %.0f MB\n",
                 rows, ext.c_str() + 1, changes, exported.seconds, exported.peakMb, comparedRun.seconds,
                 comparedRun.peakMb);
    if (!csv)
        std::fprintf(stderr, "compared lines: %lld added, %lld removed, %lld changed\n",
                     linesWith(compared, "\"state\":\"added\""), linesWith(compared, "\"state\":\"removed\""),
                     linesWith(compared, "\"state\":\"changed\""));
    std::printf("ratio compare/export %.2f (%lld rows)\n", comparedRun.seconds / exported.seconds, rows);
    std::printf("ratio compare-peak/export-peak %.2f (%lld rows)\n", comparedRun.peakMb / exported.peakMb, rows);
    fs::remove_all(work);
    return 0;
}
