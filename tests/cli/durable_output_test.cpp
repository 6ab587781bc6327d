// Quillmark tests — quillmark-export's report survives a power cut and gets the mode a new file
// gets: traced with strace, the report is flushed before it takes its name and its folder after;
// its mode follows the umask, or the previous report's.
#include "SyscallTrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef QM_EXPORT_PROGRAM
#error "QM_EXPORT_PROGRAM must name the quillmark-export program"
#endif

namespace fs = std::filesystem;

namespace {

// Pads to four digits, so 0644 prints as "0644" and failure messages show modes as chmod takes
// them. The eight bytes hold seven octal digits and the terminator, ample for a mode masked with
// 07777.
std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode));
    return text;
}

// Replaces whatever the file held. The stream is a temporary, closed at the end of its statement,
// so the bytes are handed over before a caller goes on to chmod the file or start the program.
void writeFile(const fs::path &file, const std::string &bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A home, settings beside a copy of the program, a small tree and an output folder.
class ReportFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qm-durable-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Resolved once here, so that paths built from m_dir hold no symbolic link even where /tmp
        // is one.
        m_dir = fs::canonical(pattern);
        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "out");
        // copy_file carries the permissions over too, which keeps the copy executable.
        fs::copy_file(QM_EXPORT_PROGRAM, m_dir / "bin" / "quillmark-export");
        writeFile(m_dir / "bin" / "Quillmark.ini", "[Quillmark]\nFldrStr=*\nExtend=*.*\nTmStamp=0\nFldrNam=1\n");
        for (const char *name : {"a.txt", "=b.txt", "sub/c.txt", "sub/deeper/d.txt"})
            writeFile(m_dir / "tree" / name, "x");
    }
    // googletest calls this even when SetUp stopped at its assertion; m_dir is then empty and
    // nothing is removed. The error_code overload reports a failed removal without throwing.
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path out(const std::string &name) const { return m_dir / "out" / name; }
    std::vector<std::string> env() const
    {
        return {"HOME=" + (m_dir / "home").string(), "XDG_CONFIG_HOME=" + (m_dir / "home" / "config").string(),
                "LC_ALL=C.UTF-8"};
    }
    // The command writing the tree's report to `target`, under `umask`, its errors to a file.
    std::vector<std::string> command(const fs::path &target, const char *umask) const
    {
        // The argument after the script becomes $0 and the rest "$@", so the paths reach the
        // program without being parsed by the shell. The umask survives exec, and exec lets the
        // program take over the shell's process, so its exit status is the one seen. Each run
        // truncates stderr.txt.
        return {"sh", "-c",
                std::string("umask ") + umask + "; exec \"$0\" \"$@\" 2>'" + (m_dir / "stderr.txt").string() +
                    "' </dev/null",
                (m_dir / "bin" / "quillmark-export").string(), (m_dir / "tree").string(), "-o", target.string(),
                "--quiet"};
    }
    std::string errors() const
    {
        std::ifstream in(m_dir / "stderr.txt");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Returns the exit code, or 128 plus the signal number: a run ended by signal 11 gives 139.
    // 127 means the shell could not be started.
    int run(const fs::path &target, const char *umask)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const std::string &e : env())
                ::putenv(const_cast<char *>(e.c_str()));
            // Must outlive args, which holds pointers into these strings.
            std::vector<std::string> argv = command(target, umask);
            std::vector<char *> args;
            for (std::string &a : argv)
                args.push_back(a.data());
            // execvp finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The command's calls, for a new report and for one over a previous report, in both formats.
    struct Traced {
        std::string label;
        fs::path target;
        qm::test::Trace trace;
    };
    // Each target has its own name, such as "new-list.csv" and "old-list.csv", so no run finds
    // another's report in its place.
    std::vector<Traced> tracedRuns()
    {
        std::vector<Traced> runs;
        for (const char *name : {"list.csv", "book.xlsx"}) {
            for (const bool previous : {false, true}) {
                const fs::path target = out(std::string(previous ? "old-" : "new-") + name);
                if (previous)
                    writeFile(target, "the previous report");
                Traced t{std::string(name) + (previous ? " over a previous report" : " new"), target,
                         qm::test::traceProgram(command(target, "022"), env(), m_dir)};
                // A traced run that failed is reported here and left out, as its calls prove
                // nothing about a finished report. A run that could not be traced stays in the
                // list for QM_REQUIRE_TRACE to judge.
                if (t.trace.ran && (t.trace.status != 0 || !fs::exists(target))) {
                    ADD_FAILURE() << t.label << ": exit " << t.trace.status << ": " << errors();
                    continue;
                }
                runs.push_back(std::move(t));
            }
        }
        return runs;
    }

    fs::path m_dir;
};

// A problem saying "not installed" fails the test; any other reason for not tracing skips it. It
// is a macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which has
// to be the test itself.
#define QM_REQUIRE_TRACE(run)                                                         \
    do {                                                                              \
        if (!(run).trace.ran && (run).trace.problem.find("not installed") == std::string::npos) \
            GTEST_SKIP() << (run).trace.problem;                                      \
        ASSERT_TRUE((run).trace.ran) << (run).trace.problem;                          \
    } while (false)

TEST_F(ReportFile, FlushedAfterItsLastWriteBeforeItGetsItsName)
{
    for (const Traced &run : tracedRuns()) {
        SCOPED_TRACE(run.label);
        QM_REQUIRE_TRACE(run);
        // An empty string means no fault; otherwise the text becomes the failure message.
        const std::string fault = qm::test::flushedBeforePlaced(run.trace.events, run.target);
        EXPECT_TRUE(fault.empty()) << fault;
    }
}

TEST_F(ReportFile, FolderFlushedAfterTheReportGetsItsName)
{
    for (const Traced &run : tracedRuns()) {
        SCOPED_TRACE(run.label);
        QM_REQUIRE_TRACE(run);
        const std::string fault = qm::test::folderFlushedAfterPlaced(run.trace.events, run.target);
        EXPECT_TRUE(fault.empty()) << fault;
    }
}

// A new report gets what any new file gets (0666 less the umask), a rewritten one keeps the
// previous report's mode, whatever the umask.
TEST_F(ReportFile, ModeFollowsTheUmaskOrThePreviousReport)
{
    // 0666 less 027 gives 0640. The last two rows use modes that a new file would not get, 0600
    // under 077 and 0644 under 022, so they pass only if the earlier mode was kept.
    const struct {
        const char *umask;
        mode_t previous;  // 0: no previous report
        mode_t expected;
    } cases[] = {
        {"022", 0, 0644},
        {"027", 0, 0640},
        {"077", 0604, 0604},
        {"022", 0640, 0640},
    };
    for (const char *name : {"list.csv", "book.xlsx"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(name) + " umask " + c.umask + " previous " + octal(c.previous));
            const fs::path target = out(name);
            // Clears the report left by the case before; without this a row with previous 0 would
            // rewrite an old file. A missing file is no error.
            fs::remove(target);
            if (c.previous) {
                writeFile(target, "the previous report");
                // Set explicitly, since the mode writeFile leaves depends on the test process's
                // own umask, which chmod ignores.
                ASSERT_EQ(::chmod(target.c_str(), c.previous), 0);
            }
            ASSERT_EQ(run(target, c.umask), 0) << errors();
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            // "the previous report" is 19 bytes long, so an untouched earlier file does not pass.
            EXPECT_GT(st.st_size, 19) << "the report is written";
            // The mask drops the file type bits and keeps the permissions with setuid, setgid and
            // sticky.
            EXPECT_EQ(octal(st.st_mode & 07777), octal(c.expected));
        }
    }
}

}  // namespace
