// Quillmark — timing and memory of quillmark-export, the built program run as a child process.
// Prints "ratio NAME VALUE" and "peak_mb NAME VALUE" lines; details go to stderr.
//
// Scenarios:
//   cli/(engine+floor)  the command on the search bench's tree (50,000 rows, time stamps and
//                sizes) against the engine alone plus the bare libxlsxwriter writer on the same
//                rows (constant-memory mode, one font, the same widths); best of kRuns each,
//                the three run in turn.
//   cli-xlsx, cli-csv, cli-jsonl  the command's peak memory (the child's maximum resident set)
//                on a tree of 1,000,000 rows, past the window's cap.
//   cli-csv-5m   the same for CSV on a tree of 5,000,000 rows (five times the folders too), and
//                its ratio to the 1,000,000-row peak: rows stream, so it stays near 1.
//   cli-remote/tree  the command against `tree` on a latencyfs mount of a 20,000-row tree, every
//                operation 1 ms late.
// `--skip-million` leaves the 1,000,000-row tree out, `--skip-remote` the slow share.
#include "LatencyMount.h"
#include "SearchRun.h"
#include "XlsxFloor.h"


#include <cstring>

#ifndef QM_EXPORT_PROGRAM
#error "QM_EXPORT_PROGRAM must name the quillmark-export program"
#endif

using namespace qmbench;

namespace {

constexpr int kRuns = 9;

double best(const std::vector<double> &runs)
{
    return *std::min_element(runs.begin(), runs.end());
}

double median(std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

struct ChildRun {
    double seconds = 0;
    double peakMb = 0;
    int code = -1;
};

// The command with these arguments, quiet, settings from the options alone.
ChildRun runCli(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{QM_EXPORT_PROGRAM, "--quiet", "--all", "--times", "--ancestors", "--marker=■"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const ChildUsage u = waitMeasured(startChild(argv), start);
    ChildRun r{u.seconds, u.peakMb, WIFEXITED(u.status) ? WEXITSTATUS(u.status) : -1};
    if (r.code != 0) {
        std::fprintf(stderr, "quillmark-export exited with %d\n", r.code);
        std::exit(1);
    }
    return r;
}

// The rows of one engine search as UTF-8 cells, header first, as the sheet holds them.
std::vector<std::vector<std::string>> engineRows(const fs::path &root, std::vector<int> &widths)
{
    qm::TStringGrid grid(5, 2, 64);
    qm::TIniFlData settings;
    settings.FldrStr = u"■"_s;
    const qm::SearchState state{grid, settings, 8, {}, 1'000'000};
    qm::SearchEngine engine(state, &qm::platform::makeSystemDirWalker);
    engine.beginSearch({{u"*.*"_s, true}});
    engine.search(QString::fromStdString(root.string()));
    engine.endSearch();
    std::vector<std::vector<std::string>> rows(std::size_t(grid.RowCount()));
    widths.assign(std::size_t(grid.ColCount() - 1), 0);
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 1; c < grid.ColCount(); ++c)
            rows[std::size_t(r)].push_back(grid.Cells(c, r).toStdString());
    for (int c = 1; c < grid.ColCount(); ++c)
        widths[std::size_t(c - 1)] = int(grid.Cells(c, 1).isEmpty() ? grid.Cells(c, 0).size() : grid.Cells(c, 1).size());
    return rows;
}

}  // namespace

int main(int argc, char **argv)
{
    bool million = true, remote = true;
    for (int i = 1; i < argc; ++i) {
        million = million && std::strcmp(argv[i], "--skip-million") != 0;
        remote = remote && std::strcmp(argv[i], "--skip-remote") != 0;
    }
    const fs::path work = makeTempDir("qm_cli_bench");

    {
        const fs::path root = buildSearchTree("qm_cli_tree", 50, 99);
        const std::string book = (work / "list.xlsx").string();
        std::vector<int> widths;
        const auto rows = engineRows(root, widths);
        runCli({root.string(), "-o", book});  // warm cache
        // The three take turns, so that a busy spell of the machine falls on all of them alike.
        std::vector<double> cliRuns, engineRuns, floorRuns;
        for (int i = 0; i < kRuns; ++i) {
            cliRuns.push_back(runCli({root.string(), "-o", book}).seconds);
            engineRuns.push_back(timeOf([&] { runEngine(root); }));
            floorRuns.push_back(xlsxFloorSeconds(rows, widths, work));
        }
        const double cli = best(cliRuns), engine = best(engineRuns), floor = best(floorRuns);
        std::fprintf(stderr, "%zu rows, best (median) of %d: cli %.3f (%.3f) s, engine %.3f (%.3f) s, floor %.3f (%.3f) s\n",
                     rows.size() - 1, kRuns, cli, median(cliRuns), engine, median(engineRuns), floor,
                     median(floorRuns));
        std::printf("ratio cli/(engine+floor) %.2f\n", cli / (engine + floor));

        fs::remove_all(root);
    }

    if (remote) {
        // The same tree on a share where every operation answers 1 ms late.
        const std::string book = (work / "list.xlsx").string();
        const fs::path remoteRoot = buildSearchTree("qm_cli_remote", 20, 99);
        const fs::path share = work / "share";
        fs::create_directory(share);
        {
            LatencyMount mount(remoteRoot, share, {"--delay=1"});
            const double remote = runCli({share.string(), "-o", book}).seconds;
            const double tree = timeOf([&] { runTree(share); });
            std::fprintf(stderr, "remote: cli %.2f s, tree %.2f s\n", remote, tree);
            std::printf("ratio cli-remote/tree %.3f\n", remote / tree);
        }
        fs::remove_all(remoteRoot);
    }

    if (million) {
        // 1,000 top folders of 99 subfolders, 10 rows each: 1,000,000 rows.
        const fs::path root = buildSearchTree("qm_cli_million", 1000, 99);
        const ChildRun xlsx = runCli({root.string(), "-o", (work / "m.xlsx").string()});
        const ChildRun csv = runCli({root.string(), "-o", (work / "m.csv").string()});
        const ChildRun jsonl = runCli({root.string(), "-o", (work / "m.jsonl").string()});
        std::fprintf(stderr, "1,000,000 rows: xlsx %.1f s, csv %.1f s, jsonl %.1f s\n", xlsx.seconds, csv.seconds,
                     jsonl.seconds);
        std::printf("peak_mb cli-xlsx %.0f\n", xlsx.peakMb);
        std::printf("peak_mb cli-csv %.0f\n", csv.peakMb);
        std::printf("peak_mb cli-jsonl %.0f\n", jsonl.peakMb);
        fs::remove_all(root);

        // 5,000 top folders of 99 subfolders, 10 rows each.
        const fs::path five = buildSearchTree("qm_cli_five_million", 5000, 99);
        const ChildRun csv5 = runCli({five.string(), "-o", (work / "m5.csv").string()});
        std::fprintf(stderr, "5,000,000 rows: csv %.1f s\n", csv5.seconds);
        fs::remove(work / "m5.csv");
        std::printf("peak_mb cli-csv-5m %.0f\n", csv5.peakMb);
        std::printf("ratio cli-csv-peak 5m/1m %.2f\n", csv5.peakMb / csv.peakMb);
        fs::remove_all(five);
    }
    fs::remove_all(work);
    return 0;
}
