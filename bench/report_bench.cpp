// Quillmark — reading an earlier report back (lib/report/): time and peak memory of readReport
// on the command's own reports and on LibreOffice's save of one. Prints "ratio NAME VALUE" and
// "peak_mb NAME VALUE" lines; details go to stderr.
//
// Scenarios:
//   report-xlsx, report-csv  the command's workbook and CSV of the search bench's tree of
//                1,000,000 rows (time stamps, ancestors, marker "■") read back, each in a child
//                process of its own (its peak resident set); the ratio is the read's time over
//                the command's time to write it.
//   report-lo    the same after LibreOffice saved the workbook again (shared strings, its own
//                styles): 100,000 rows unless `--lo-million` (LibreOffice takes many minutes
//                over a million rows); the line says which.
// `--skip-lo` leaves LibreOffice out.
#include "ChildProcess.h"
#include "SearchRun.h"

#include "report/ReportReader.h"


#include <cstring>

#ifndef QM_EXPORT_PROGRAM
#error "QM_EXPORT_PROGRAM must name the quillmark-export program"
#endif

using namespace qmbench;

namespace {

// The search bench's trees: tops of 99 subfolders, 1,000 rows each top.
constexpr int kSubfolders = 99;
constexpr int kRowsPerTop = 1000;
constexpr int kMillionTops = 1000;
constexpr int kLibreOfficeTops = 100;

struct ChildRun {
    double seconds = 0;
    double peakMb = 0;
    long long entries = 0;
};

// Runs `work` in a child; its exit code carries nothing, its count comes through a pipe.
template <class Work>
ChildRun inChild(Work work)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long long n = work();
        if (::write(fds[1], &n, sizeof n) != sizeof n)
            _exit(2);
        _exit(0);
    }
    ::close(fds[1]);
    ChildRun r;
    if (::read(fds[0], &r.entries, sizeof r.entries) != sizeof r.entries)
        r.entries = -1;
    ::close(fds[0]);
    const ChildUsage u = waitMeasured(pid, start);
    r.seconds = u.seconds;
    r.peakMb = u.peakMb;
    if (!WIFEXITED(u.status) || WEXITSTATUS(u.status) != 0 || r.entries < 0) {
        std::fprintf(stderr, "the child failed (status %d)\n", u.status);
        std::exit(1);
    }
    return r;
}

double runCommand(const fs::path &root, const fs::path &target)
{
    const std::vector<std::string> argv{QM_EXPORT_PROGRAM, "--quiet", "--all", "--times", "--ancestors", "--marker=■",
                                        root.string(), "-o", target.string()};
    return timeOf([&] {
        int status = 0;
        ::waitpid(startChild(argv), &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "quillmark-export failed (status %d)\n", status);
            std::exit(1);
        }
    });
}

ChildRun readBack(const fs::path &file)
{
    return inChild([&] {
        long long n = 0;
        try {
            qm::readReport(file, [&](qm::ReportEntry &&) { ++n; });
        } catch (const qm::ReportError &e) {
            std::fprintf(stderr, "%s\n", e.message().toStdString().c_str());
            _exit(3);
        }
        return n;
    });
}

// LibreOffice's save of `book` into `outDir`, with a profile of its own.
fs::path libreOfficeSave(const fs::path &book, const fs::path &work)
{
    const fs::path outDir = work / "saved";
    fs::create_directories(outDir);
    const std::string command = "HOME='" + (work / "lo-home").string() + "' soffice -env:UserInstallation=file://"
                                + (work / "lo-profile").string() + " --headless --convert-to xlsx --outdir '"
                                + outDir.string() + "' '" + book.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::exists(outDir / book.filename())) {
        std::fprintf(stderr, "LibreOffice could not save %s\n", book.c_str());
        std::exit(1);
    }
    return outDir / book.filename();
}

void report(const char *name, const ChildRun &read, double written, long long rows)
{
    std::fprintf(stderr, "%s: %lld entries read in %.2f s (written in %.2f s), peak %.0f MB\n", name, read.entries,
                 read.seconds, written, read.peakMb);
    if (read.entries != rows) {
        std::fprintf(stderr, "%s: %lld entries, %lld rows expected\n", name, read.entries, rows);
        std::exit(1);
    }
    std::printf("ratio %s/write %.2f\n", name, read.seconds / written);
    std::printf("peak_mb %s %.0f\n", name, read.peakMb);
}

}  // namespace

int main(int argc, char **argv)
{
    bool lo = true, loMillion = false;
    for (int i = 1; i < argc; ++i) {
        lo = lo && std::strcmp(argv[i], "--skip-lo") != 0;
        loMillion = loMillion || std::strcmp(argv[i], "--lo-million") == 0;
    }
    const fs::path work = makeTempDir("qm_report_bench");
    const long long million = (long long)kMillionTops * kRowsPerTop;
    {
        const fs::path root = buildSearchTree("qm_report_million", kMillionTops, kSubfolders);
        const fs::path book = work / "million.xlsx", csv = work / "million.csv";
        const double bookWritten = runCommand(root, book);
        const double csvWritten = runCommand(root, csv);
        fs::remove_all(root);
        report("report-xlsx", readBack(book), bookWritten, million);
        report("report-csv", readBack(csv), csvWritten, million);
        if (lo && loMillion) {
            const double saved = timeOf([&] { libreOfficeSave(book, work); });
            std::fprintf(stderr, "LibreOffice saved 1,000,000 rows in %.0f s\n", saved);
            report("report-lo-1000000", readBack(work / "saved" / book.filename()), bookWritten, million);
        }
    }
    if (lo && !loMillion) {
        const long long rows = (long long)kLibreOfficeTops * kRowsPerTop;
        const fs::path root = buildSearchTree("qm_report_lo", kLibreOfficeTops, kSubfolders);
        const fs::path book = work / "lo.xlsx";
        const double written = runCommand(root, book);
        fs::remove_all(root);
        const double saved = timeOf([&] { libreOfficeSave(book, work); });
        std::fprintf(stderr, "LibreOffice saved %lld rows in %.0f s (--lo-million for 1,000,000)\n", rows, saved);
        report("report-lo-100000", readBack(work / "saved" / book.filename()), written, rows);
    }
    fs::remove_all(work);
    return 0;
}
