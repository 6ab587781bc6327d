// Quillmark — the command against the programs that walk a tree as fast as any: fd, bfs, gdu and
// tree, each a whole process, output thrown away. Prints "ratio peers-TREE-CORES VALUE" (the
// command's best time over the fastest peer's best) and every program's times on stderr.
//
// Trees (built here, warm cache):
//   files    300 folders of 200 files: 60,300 entries.
//   folders  200 folders of 200 subfolders, one file in each: 40,200 folders.
// Each tree is walked on every core ("all") and pinned to cores 0 and 1 ("2"), as
// `taskset -c 0,1` pins it (the affinity is set in the child before it starts the program).
// The programs take turns, kRuns rounds, so a busy spell of the machine falls on all alike.
//
//   command  quillmark-export --quiet --all --times --format csv -o FILE DIR
//   fd       fdfind -u -S +0b . DIR          (every entry looked at for its size)
//   bfs      bfs DIR -printf '%p %s %TY.%Tm.%Td %TH:%TM\n'
//   gdu      gdu -n -p DIR                   (no interface, no progress)
//   tree     tree -a -U -D -s --timefmt '%Y.%m.%d %H:%M' -o /dev/null DIR
// `--runs=N` changes the rounds; `--tree=files|folders` walks one tree only; `--command=PATH`
// runs another build of the command (an older one, to set figures side by side).
#include "SearchRun.h"

#include <sched.h>

#include <cstring>
#include <vector>

#ifndef QM_EXPORT_PROGRAM
#error "QM_EXPORT_PROGRAM must name the quillmark-export program"
#endif

using namespace qmbench;

namespace {

struct Program {
    const char *name;
    std::vector<std::string> argv;  // DIR stands for the tree
};

// One run of argv, stdout and stderr to /dev/null, on cores 0 and 1 when `pinned`; its
// wall-clock seconds. Exits when the program fails.
double runOnce(const std::vector<std::string> &argv, bool pinned, const std::string &home)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        if (pinned) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            CPU_SET(1, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0)
                _exit(126);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The command reads its settings from the user's store: keep it on the defaults.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = seconds(std::chrono::steady_clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)%s\n", argv[0].c_str(), status,
                     WIFEXITED(status) && WEXITSTATUS(status) == 127 ? ": not installed? (scripts/setup.sh)" : "");
        std::exit(1);
    }
    return t;
}

std::string g_command = QM_EXPORT_PROGRAM;

std::vector<Program> programs(const fs::path &root, const fs::path &csv)
{
    const std::string dir = root.string();
    return {
        {"command", {g_command, "--quiet", "--all", "--times", "--format", "csv", "-o", csv.string(), dir}},
        {"fd", {"fdfind", "-u", "-S", "+0b", ".", dir}},
        {"bfs", {"bfs", dir, "-printf", "%p %s %TY.%Tm.%Td %TH:%TM\\n"}},
        {"gdu", {"gdu", "-n", "-p", dir}},
        {"tree", {"tree", "-a", "-U", "-D", "-s", "--timefmt", "%Y.%m.%d %H:%M", "-o", "/dev/null", dir}},
    };
}

double median(std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

void measure(const char *treeName, const fs::path &root, const fs::path &work, int runs)
{
    const std::vector<Program> progs = programs(root, work / "list.csv");
    const std::string home = (work / "home").string();
    for (const bool pinned : {false, true}) {
        const char *cores = pinned ? "2" : "all";
        std::vector<std::vector<double>> times(progs.size());
        for (const Program &p : progs)
            runOnce(p.argv, pinned, home);  // warm the cache and the programs
        for (int i = 0; i < runs; ++i) {
            for (std::size_t k = 0; k < progs.size(); ++k)
                times[k].push_back(runOnce(progs[k].argv, pinned, home));
        }
        double command = 0, fastest = 1e100;
        const char *fastestName = "";
        for (std::size_t k = 0; k < progs.size(); ++k) {
            const double best = *std::min_element(times[k].begin(), times[k].end());
            std::fprintf(stderr, "%s %s cores: %-7s best %.4f s, median %.4f s\n", treeName, cores, progs[k].name,
                         best, median(times[k]));
            if (k == 0) {
                command = best;
            } else if (best < fastest) {
                fastest = best;
                fastestName = progs[k].name;
            }
        }
        std::fprintf(stderr, "%s %s cores: fastest peer %s\n", treeName, cores, fastestName);
        std::printf("ratio peers-%s-%s %.3f\n", treeName, cores, command / fastest);
        std::fflush(stdout);
    }
}

fs::path buildFilesTree(const fs::path &work)
{
    const fs::path root = work / "files";
    fs::create_directory(root);
    for (int f = 0; f < 300; ++f) {
        const fs::path dir = root / ("フォルダ" + std::to_string(f));
        fs::create_directory(dir);
        for (int i = 0; i < 200; ++i)
            makeFile(dir / ("file" + std::to_string(i) + ".txt"), (f * 131 + i * 977) % 20000 + 1);
    }
    return root;
}

fs::path buildFoldersTree(const fs::path &work)
{
    const fs::path root = work / "folders";
    fs::create_directory(root);
    for (int t = 0; t < 200; ++t) {
        const fs::path top = root / ("フォルダ" + std::to_string(t));
        fs::create_directory(top);
        makeFile(top / "readme.txt", t + 1);
        for (int s = 0; s < 200; ++s) {
            const fs::path sub = top / ("sub" + std::to_string(s));
            fs::create_directory(sub);
            makeFile(sub / "readme.txt", s + 1);
        }
    }
    return root;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = 7;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--tree=", 7) == 0)
            only = argv[i] + 7;
        else if (std::strncmp(argv[i], "--command=", 10) == 0)
            g_command = argv[i] + 10;
    }
    const fs::path work = makeTempDir("qm_peers_bench");
    fs::create_directories(work / "home" / "config");
    std::fprintf(stderr, "building the trees...\n");
    if (only.empty() || only == "files")
        measure("files", buildFilesTree(work), work, runs);
    if (only.empty() || only == "folders")
        measure("folders", buildFoldersTree(work), work, runs);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
