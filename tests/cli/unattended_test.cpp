// Quillmark tests — quillmark-export left to run on its own (a scheduled inventory as root): what
// other users can do to its output folder, what stands where the report goes, links, folders it
// cannot read, bad input, a full disk, Ctrl-C and names that hold terminal controls.
#include "CliRun.h"
#include "LatencyMount.h"
#include "workbook/XlsxLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
// Long enough for any run here; a run still going then is stuck.
constexpr auto kLiveness = std::chrono::seconds(60);

// How one run of the program is started.
struct Launch {
    std::vector<std::string> args = {};  // after the program's name
    bool nobody = false;            // run as nobody instead of root
    fs::path cwd = {};              // empty: the test's own
    bool removeCwd = false;         // the working folder is removed before the program starts
    std::vector<std::string> env = {};  // more NAME=VALUE entries
    fs::path out = {};              // standard output, through a pipe, into this file; empty: /dev/null
    int errFd = -1;                 // standard error; -1: the fixture's stderr.txt
};

struct Outcome : Result {
    bool hung = false;  // still running at the liveness bound, and killed
};

// `folders` folders of `files` empty files each.
void makeTree(const fs::path &root, int folders, int files)
{
    for (int d = 0; d < folders; ++d) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "d%03d", d);
        fs::create_directories(root / folder);
        for (int f = 0; f < files; ++f) {
            char name[64];
            std::snprintf(name, sizeof name, "file_with_a_longish_name_%05d.txt", f);
            const int fd = ::open((root / folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
}

// What a test compares of a node: type and mode, owner, device numbers and, for a file, its bytes.
std::string nodeState(const fs::path &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    char head[96];
    std::snprintf(head, sizeof head, "mode=%06o uid=%u rdev=%llx", unsigned(st.st_mode), unsigned(st.st_uid),
                  static_cast<unsigned long long>(st.st_rdev));
    std::string state = head;
    if (S_ISREG(st.st_mode)) {
        // Short files as they are, long ones by size and hash.
        const std::string bytes = readAll(path);
        state += bytes.size() <= 64 ? " bytes=" + bytes
                                    : " size=" + std::to_string(bytes.size()) + " hash=" +
                                          std::to_string(std::hash<std::string>{}(bytes));
    }
    if (S_ISLNK(st.st_mode))
        state += " link=" + fs::read_symlink(path).string();
    return state;
}

bool isRegularFile(const fs::path &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// unzip's own test of every entry.
bool zipIsWhole(const fs::path &book)
{
    return std::system(("unzip -tq '" + book.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

std::string withoutBom(const std::string &text)
{
    return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// Records without their trailing empty fields (the padding to the last column count).
std::vector<std::vector<std::string>> unpadded(std::vector<std::vector<std::string>> rows)
{
    for (auto &row : rows)
        while (!row.empty() && row.back().empty())
            row.pop_back();
    return rows;
}

// How many fields of the CSV below the header equal `name`, or hold it between the folder marks
// (* name *); with `prefix`, also those where more follows the name (a link and its target).
int fieldsNaming(const std::vector<std::vector<std::string>> &rows, const std::string &name, bool prefix = false)
{
    int n = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        for (const std::string &field : rows[r]) {
            std::string bare = field;
            while (!bare.empty() && (bare.front() == '*' || bare.front() == ' '))
                bare.erase(0, 1);
            while (!bare.empty() && (bare.back() == '*' || bare.back() == ' '))
                bare.pop_back();
            n += bare == name || (prefix && bare.starts_with(name + ' '));
        }
    }
    return n;
}

// The first line of `text` holding `needle`, empty when none does.
std::string lineWith(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos)
            return line;
    return {};
}

std::string lastLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

bool hasJapanese(const std::string &text)
{
    // Kana and the common kanji start with these lead bytes in UTF-8.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0xE3 && b <= 0xE9;
    });
}

bool becomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// A process run as nobody that, until stopped, turns every entry of `folder` but `keep` into a
// symbolic link to `victim`, again and again. Counts the links it made.
class Attacker {
public:
    Attacker(const fs::path &folder, const std::string &keep, const fs::path &victim)
    {
        if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            std::abort();
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid != 0) {
            ::close(m_pipe[1]);
            return;
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent || !becomeNobody())
            ::_exit(126);
        DIR *listing = ::opendir(folder.c_str());
        if (!listing)
            ::_exit(125);
        const int dir = ::dirfd(listing);
        char link[4096];
        for (;; ::rewinddir(listing)) {
            while (const dirent *e = ::readdir(listing)) {
                const std::string name = e->d_name;
                if (name == "." || name == ".." || name == keep)
                    continue;
                const ssize_t n = ::readlinkat(dir, name.c_str(), link, sizeof link);
                if (n > 0 && std::string(link, std::size_t(n)) == victim.string())
                    continue;
                ::unlinkat(dir, name.c_str(), 0);
                if (::symlinkat(victim.c_str(), dir, name.c_str()) == 0 && ::write(m_pipe[1], "l", 1) < 0) {
                    // a full pipe: the count stops growing, the attack goes on
                }
            }
        }
    }
    ~Attacker() { stop(); }

    // Ends the process; the links it made.
    int stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            char buf[4096];
            for (ssize_t n; (n = ::read(m_pipe[0], buf, sizeof buf)) > 0;)
                m_links += int(n);
            ::close(m_pipe[0]);
        }
        return m_links;
    }

private:
    pid_t m_pid = -1;
    int m_pipe[2] = {-1, -1};
    int m_links = 0;
};

class UnattendedTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        openToNobody();
    }
    void TearDown() override
    {
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        CliTest::TearDown();
    }

    pid_t launch(const Launch &l)
    {
        std::vector<std::string> argv = {program().string()};
        argv.insert(argv.end(), l.args.begin(), l.args.end());
        std::vector<std::string> environment = env();
        environment.insert(environment.end(), l.env.begin(), l.env.end());
        const std::string err = (m_dir / "stderr.txt").string();
        // Standard output is a pipe, as in `quillmark-export ... -o - | gzip`: nothing to seek.
        int pipe[2] = {-1, -1};
        if (!l.out.empty() && ::pipe2(pipe, O_CLOEXEC) != 0)
            std::abort();
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid != 0) {
            if (!l.out.empty()) {
                ::close(pipe[1]);
                m_copier = std::thread([fd = pipe[0], file = l.out] {
                    std::ofstream to(file, std::ios::binary | std::ios::trunc);
                    char buf[65536];
                    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                        to.write(buf, n);
                    ::close(fd);
                });
            }
            return pid;
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = l.out.empty() ? ::open("/dev/null", O_WRONLY) : pipe[1];
        const int errFd = l.errFd >= 0 ? l.errFd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(errFd, 2) < 0)
            ::_exit(127);
        if (!l.cwd.empty() && ::chdir(l.cwd.c_str()) != 0)
            ::_exit(127);
        if (l.removeCwd && ::rmdir(l.cwd.c_str()) != 0)
            ::_exit(127);
        if (l.nobody && !becomeNobody())
            ::_exit(127);
        for (const std::string &e : environment)
            ::putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    Outcome await(pid_t pid, std::chrono::seconds bound = kLiveness)
    {
        Outcome o;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                o.hung = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.err = readAll(m_dir / "stderr.txt");
        if (m_copier.joinable())
            m_copier.join();  // the pipe's end: the program and its children are gone
        return o;
    }
    Outcome go(const Launch &l) { return await(launch(l)); }

    // The run with its standard error on a pseudo-terminal: what the terminal received.
    std::string onTerminal(Launch l, Outcome &outcome)
    {
        int master = -1, slave = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 200;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return {};
        }
        l.errFd = slave;
        const pid_t pid = launch(l);
        ::close(slave);
        std::string screen;
        std::thread reader([&] {
            char buf[4096];
            for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
                screen.append(buf, std::size_t(n));
        });
        outcome = await(pid);
        reader.join();  // the slave's last holder is gone: read ends with EIO
        ::close(master);
        return screen;
    }

    // A tmpfs of `size` at `where`, unmounted with the test; false (errno set) when refused.
    bool mountTmpfs(const fs::path &where, const std::string &size)
    {
        fs::create_directories(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0)
            return false;
        m_mounts.push_back(where);
        return true;
    }

    // A tree of `folders` × 1000 files served through latencyfs, every lookup half a
    // millisecond late: an export of it takes a second or two.
    std::unique_ptr<qmbench::LatencyMount> slowTree(int folders)
    {
        makeTree(m_dir / "source", folders, 1000);
        fs::create_directories(m_dir / "slow");
        return std::make_unique<qmbench::LatencyMount>(m_dir / "source", m_dir / "slow",
                                                       std::vector<std::string>{"--delay=0.5"});
    }
    fs::path slow() const { return m_dir / "slow"; }

    std::vector<std::string> entries(const fs::path &folder) const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<fs::path> m_mounts;
    std::thread m_copier;  // standard output into Launch::out
};

// Another user who may write the output folder keeps turning every name there but the target
// into a link to a root-only file while root's export runs: the file stays as it was, and the
// export either lands whole or fails with 4.
TEST_F(UnattendedTest, NobodyElseSteersTheWrite)
{
    const auto mount = slowTree(10);
    const fs::path victim = m_dir / "root-only";
    writeAll(victim, "root's own bytes\n");
    ::chmod(victim.c_str(), 0600);
    const std::string before = nodeState(victim);
    constexpr std::size_t kRows = 1 + 10 + 10 * 1000;  // header, folders, files

    for (const mode_t mode : {0777, 01777}) {
        for (const std::string target : {"list.xlsx", "list.csv"}) {
            char name[32];
            std::snprintf(name, sizeof name, "shared-%o", unsigned(mode));
            const fs::path folder = m_dir / name;
            fs::create_directories(folder);
            ::chmod(folder.c_str(), mode);
            const fs::path file = folder / target;
            Attacker attacker(folder, target, victim);
            const Outcome r = go({.args = {slow().string(), "-o", file.string(), "--all", "--quiet"}});
            const int links = attacker.stop();
            SCOPED_TRACE(file.string() + ", links made by nobody: " + std::to_string(links));
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(nodeState(victim), before);
            EXPECT_TRUE(r.code == 0 || r.code == 4) << r.code << "\n" << r.err;
            if (r.code == 0) {
                EXPECT_TRUE(isRegularFile(file)) << nodeState(file);
                if (target.ends_with(".xlsx")) {
                    EXPECT_TRUE(zipIsWhole(file));
                    EXPECT_NE(zipEntry(file, "xl/worksheets/sheet1.xml").find("<row r=\"" + std::to_string(kRows) + "\""),
                              std::string::npos);
                } else {
                    EXPECT_EQ(parseCsv(withoutBom(readAll(file))).size(), kRows);
                }
            }
            // The next case starts from the same file.
            fs::remove(victim);
            writeAll(victim, "root's own bytes\n");
            ::chmod(victim.c_str(), 0600);
        }
    }
}

// kill -9 in the middle of a run: nothing of it stays in the output folder.
TEST_F(UnattendedTest, KilledExportLeavesNothing)
{
    const auto mount = slowTree(10);
    for (const std::string target : {"k.xlsx", "k.csv"}) {
        const pid_t pid = launch({.args = {slow().string(), "-o", out(target).string(), "--all", "--quiet"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(pid, SIGKILL);
        const Outcome r = await(pid);
        EXPECT_EQ(r.code, 128 + SIGKILL) << "the export ended before it was killed: " << r.err;
        EXPECT_EQ(outputFiles(), std::vector<std::string>{}) << target;
        for (const std::string &left : outputFiles())
            fs::remove(out(left));
    }
}

// What stands at the target and is not a regular file is refused, named, and left as it was.
TEST_F(UnattendedTest, OnlyRegularFilesAreReplaced)
{
    file("a.txt");
    file("sub/b.txt");
    struct stat null;
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    auto fifo = [](const fs::path &p) { return ::mkfifo(p.c_str(), 0640) == 0; };
    auto socket = [](const fs::path &p) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    };
    // A node with /dev/null's numbers, made in the test's own folder.
    auto device = [&](const fs::path &p) { return ::mknod(p.c_str(), S_IFCHR | 0640, null.st_rdev) == 0; };
    auto folder = [](const fs::path &p) { return ::mkdir(p.c_str(), 0750) == 0; };
    const struct {
        std::string name;
        std::function<bool(const fs::path &)> make;
    } cases[] = {
        {"fifo.csv", fifo},     {"fifo.xlsx", fifo},     {"socket.csv", socket}, {"socket.xlsx", socket},
        {"device.csv", device}, {"device.xlsx", device}, {"folder.csv", folder}, {"folder.xlsx", folder},
    };
    for (const auto &c : cases) {
        const fs::path target = out(c.name);
        ASSERT_TRUE(c.make(target)) << c.name << ": " << std::strerror(errno);
        const std::string before = nodeState(target);
        const Outcome r = go({.args = {m_tree.string(), "-o", target.string(), "--all", "--quiet"}});
        EXPECT_FALSE(r.hung) << c.name;
        EXPECT_EQ(r.code, 4) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(target.string()), std::string::npos) << r.err;
        EXPECT_EQ(nodeState(target), before) << c.name;
    }
    EXPECT_EQ(outputFiles().size(), std::size(cases));
}

// A link as the target is replaced by the report; what it led to is not touched.
TEST_F(UnattendedTest, ALinkAsTargetIsReplacedNotFollowed)
{
    file("a.txt");
    for (const std::string ext : {".csv", ".xlsx"}) {
        const fs::path elsewhere = m_dir / "elsewhere" / ("report" + ext);
        writeAll(elsewhere, "the file the link leads to");
        const std::string before = nodeState(elsewhere);
        const fs::path target = out("link" + ext);
        fs::create_symlink(elsewhere, target);
        const Outcome r = go({.args = {m_tree.string(), "-o", target.string(), "--all", "--quiet"}});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(isRegularFile(target)) << nodeState(target);
        if (ext == ".xlsx")
            EXPECT_TRUE(zipIsWhole(target));
        else
            EXPECT_EQ(fieldsNaming(parseCsv(withoutBom(readAll(target))), "a.txt"), 1);
        EXPECT_EQ(nodeState(elsewhere), before);
    }
}

// A report its user may not write is kept (root included, when it has no write bit at all),
// unless --force says to replace it.
TEST_F(UnattendedTest, AReadOnlyReportIsKeptUnlessForced)
{
    file("a.txt");
    const struct {
        std::string what;
        bool nobody;
        mode_t mode;  // the report is root's
    } cases[] = {
        {"no write bit, run as root", false, 0444},
        {"root's report, run as nobody", true, 0644},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path report = out("r.csv");
        writeAll(report, "the last report\n");
        ::chmod(report.c_str(), c.mode);
        const std::string before = nodeState(report);
        const Outcome kept = go({.args = {m_tree.string(), "-o", report.string(), "--all", "--quiet"}, .nobody = c.nobody});
        EXPECT_EQ(kept.code, 4) << kept.err;
        EXPECT_NE(kept.err.find(report.string()), std::string::npos) << kept.err;
        EXPECT_EQ(nodeState(report), before);
        EXPECT_EQ(outputFiles(), std::vector<std::string>{"r.csv"});

        const Outcome forced =
            go({.args = {m_tree.string(), "-o", report.string(), "--all", "--quiet", "--force"}, .nobody = c.nobody});
        EXPECT_EQ(forced.code, 0) << forced.err;
        EXPECT_EQ(fieldsNaming(parseCsv(withoutBom(readAll(report))), "a.txt"), 1) << readAll(report);
        fs::remove(report);
    }
}

// -o - : the CSV streams the same records as the file holds (without the padding the file's
// rows get, and with the header as it stood when the first row went out), the workbook comes out whole with the file's sheet; no file named "-" appears.
TEST_F(UnattendedTest, StandardOutputCarriesTheSameReport)
{
    file("a.txt");
    file("sub/b.txt");
    file("sub/deeper/c.txt");
    file("sub/deeper/deepest/d.txt");
    file("z/e.txt");
    const fs::path cwd = m_dir / "cwd";
    fs::create_directories(cwd);
    const fs::path captured = m_dir / "stdout";

    ASSERT_EQ(go({.args = {m_tree.string(), "-o", out("f.csv").string(), "--all", "--quiet"}}).code, 0);
    const Outcome csv = go({.args = {m_tree.string(), "--format", "csv", "-o", "-", "--all", "--quiet"},
                            .cwd = cwd,
                            .out = captured});
    EXPECT_EQ(csv.code, 0) << csv.err;
    auto fileRows = unpadded(parseCsv(withoutBom(readAll(out("f.csv")))));
    auto streamed = unpadded(parseCsv(withoutBom(readAll(captured))));
    ASSERT_EQ(fileRows.size(), 10u);
    ASSERT_EQ(streamed.size(), fileRows.size());
    // The header streams first, before the deeper columns appear: the file's starts the same.
    ASSERT_LE(streamed[0].size(), fileRows[0].size());
    EXPECT_TRUE(std::equal(streamed[0].begin(), streamed[0].end(), fileRows[0].begin()));
    streamed.erase(streamed.begin());
    fileRows.erase(fileRows.begin());
    EXPECT_EQ(streamed, fileRows);
    EXPECT_EQ(entries(cwd), std::vector<std::string>{});

    ASSERT_EQ(go({.args = {m_tree.string(), "-o", out("f.xlsx").string(), "--all", "--quiet"}}).code, 0);
    const std::string sheet = zipEntry(out("f.xlsx"), "xl/worksheets/sheet1.xml");
    ASSERT_NE(sheet.find("<t>d.txt</t>"), std::string::npos);
    for (const std::vector<std::string> &format : {std::vector<std::string>{}, {"--format", "xlsx"}}) {
        std::vector<std::string> args = {m_tree.string(), "-o", "-", "--all", "--quiet"};
        args.insert(args.end(), format.begin(), format.end());
        const Outcome book = go({.args = args, .cwd = cwd, .out = captured});
        EXPECT_EQ(book.code, 0) << book.err;
        EXPECT_TRUE(zipIsWhole(captured)) << format.size();
        EXPECT_EQ(zipEntry(captured, "xl/worksheets/sheet1.xml"), sheet);
        EXPECT_EQ(entries(cwd), std::vector<std::string>{});
    }
}

// 41 folders, each with two links to the next: the search ends and lists each file once.
TEST_F(UnattendedTest, LinkedFoldersAreListedOnce)
{
    constexpr int kFolders = 41;
    auto name = [](const char *format, int i) {
        char text[16];
        std::snprintf(text, sizeof text, format, i);
        return std::string(text);
    };
    for (int i = 0; i < kFolders; ++i) {
        file(name("c%02d", i) + "/" + name("f%02d.txt", i));
        if (i + 1 < kFolders) {
            fs::create_directory_symlink("../" + name("c%02d", i + 1), m_tree / name("c%02d", i) / "a");
            fs::create_directory_symlink("../" + name("c%02d", i + 1), m_tree / name("c%02d", i) / "b");
        }
    }
    const Outcome r = go({.args = {m_tree.string(), "-o", out("l.csv").string(), "--all", "--quiet"}});
    ASSERT_FALSE(r.hung) << "the search had not ended after " << kLiveness.count() << " s";
    EXPECT_EQ(r.code, 0) << r.err;
    const auto rows = parseCsv(withoutBom(readAll(out("l.csv"))));
    for (int i = 0; i < kFolders; ++i)
        EXPECT_EQ(fieldsNaming(rows, name("f%02d.txt", i)), 1) << i;
}

// --no-follow lists a link to a folder and does not enter it; without it the link (to a folder
// outside the searched one) is entered.
TEST_F(UnattendedTest, NoFollowListsALinkWithoutEnteringIt)
{
    file("own.txt");
    writeAll(m_dir / "outside" / "inside.txt", "x");
    fs::create_directory_symlink(m_dir / "outside", m_tree / "outlink");
    const struct {
        std::vector<std::string> options;
        bool entered;
    } cases[] = {{{}, true}, {{"--no-follow"}, false}};
    for (const auto &c : cases) {
        std::vector<std::string> args = {m_tree.string(), "-o", out("n.csv").string(), "--all", "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = go({.args = args});
        EXPECT_EQ(r.code, 0) << r.err;
        const auto rows = parseCsv(withoutBom(readAll(out("n.csv"))));
        EXPECT_GE(fieldsNaming(rows, "outlink", true), 1) << c.options.size();
        EXPECT_EQ(fieldsNaming(rows, "inside.txt"), c.entered ? 1 : 0) << c.options.size();
        EXPECT_EQ(fieldsNaming(rows, "own.txt"), 1);
    }
}

// A folder reached again, by a second link or through a bind mount, is not entered again.
TEST_F(UnattendedTest, AFolderIsEnteredOnceWhateverLeadsThere)
{
    writeAll(m_dir / "outside" / "inside.txt", "x");
    file("real/inner.txt");
    fs::create_directories(m_tree / "bound");
    const struct {
        std::string what;
        std::function<bool()> make;
        std::string file;
    } cases[] = {
        {"two links to a folder outside",
         [&] {
             fs::create_directory_symlink(m_dir / "outside", m_tree / "l1");
             fs::create_directory_symlink(m_dir / "outside", m_tree / "l2");
             return true;
         },
         "inside.txt"},
        {"a bind mount of a folder of the tree",
         [&] {
             if (::mount((m_tree / "real").c_str(), (m_tree / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
                 return false;
             m_mounts.push_back(m_tree / "bound");
             return true;
         },
         "inner.txt"},
    };
    for (const auto &c : cases) {
        if (!c.make()) {
            std::printf("skipped: %s (%s)\n", c.what.c_str(), std::strerror(errno));
            continue;
        }
        const Outcome r = go({.args = {m_tree.string(), "-o", out("o.csv").string(), "--all", "--quiet"}});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(fieldsNaming(parseCsv(withoutBom(readAll(out("o.csv")))), c.file), 1) << c.what;
    }
}

// A folder the user may not read (the export runs as nobody): its row stays, stderr names it
// with a reason, a last line counts the incomplete folders, exit 6 — with the row limit too.
TEST_F(UnattendedTest, AnUnreadableFolderKeepsItsRowAndIsNamed)
{
    file("a.txt");
    file("open/x.txt");
    file("locked/secret.txt");
    ::chmod((m_tree / "locked").c_str(), 0700);
    const Outcome r = go({.args = {m_tree.string(), "-o", out("i.csv").string(), "--all", "--quiet"}, .nobody = true});
    EXPECT_EQ(r.code, 6) << r.err;
    const auto rows = parseCsv(withoutBom(readAll(out("i.csv"))));
    EXPECT_EQ(fieldsNaming(rows, "locked"), 1);
    EXPECT_EQ(fieldsNaming(rows, "x.txt"), 1);
    EXPECT_EQ(fieldsNaming(rows, "secret.txt"), 0);
    const std::string locked = (m_tree / "locked").string();
    const std::string line = lineWith(r.err, locked);
    EXPECT_FALSE(line.empty()) << r.err;
    EXPECT_TRUE(hasJapanese(line)) << line;
    const std::string count = lastLine(r.err);
    EXPECT_EQ(count.find(locked), std::string::npos) << r.err;
    EXPECT_NE(count.find('1'), std::string::npos) << r.err;
    EXPECT_TRUE(hasJapanese(count)) << r.err;

    // Every folder is locked, so that the limit is reached after one was tried, in any order.
    const fs::path tree = m_dir / "tree2";
    writeAll(tree / "a.txt", "x");
    for (const char *folder : {"L1", "L2"}) {
        writeAll(tree / folder / "in.txt", "x");
        ::chmod((tree / folder).c_str(), 0700);
    }
    const Outcome both =
        go({.args = {tree.string(), "-o", out("j.csv").string(), "--all", "--quiet", "--max-rows", "2"}, .nobody = true});
    EXPECT_EQ(both.code, 6) << both.err;
    EXPECT_TRUE(both.err.find((tree / "L1").string()) != std::string::npos ||
                both.err.find((tree / "L2").string()) != std::string::npos)
        << both.err;
    EXPECT_NE(both.err.find("2 行"), std::string::npos) << both.err;
}

// --timeout on the searched folder itself, one of whose entries stops answering: the names
// read are listed (the silent one without time stamp), stderr names the folder, exit 6.
TEST_F(UnattendedTest, GivenUpSearchedFolderListsWhatItRead)
{
    const fs::path source = m_dir / "source";
    for (const char *name : {"alive.txt", "other.txt", "dead.txt"})
        writeAll(source / name, "x");
    const fs::path mount = m_dir / "mnt";
    fs::create_directories(mount);
    qmbench::LatencyMount share(source, mount, {"--block=/dead.txt"});
    const Outcome r =
        go({.args = {mount.string(), "-o", out("t.csv").string(), "--all", "--times", "--timeout", "0.5", "--quiet"}});
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find(mount.string()), std::string::npos) << r.err;
    const auto rows = parseCsv(withoutBom(readAll(out("t.csv"))));
    EXPECT_EQ(fieldsNaming(rows, "alive.txt"), 1);
    EXPECT_EQ(fieldsNaming(rows, "other.txt"), 1);
    EXPECT_EQ(fieldsNaming(rows, "dead.txt"), 1);
    for (const auto &row : rows)
        if (!row.empty() && row[0] == "dead.txt") {
            EXPECT_TRUE(row.size() < 2 || row[1].empty()) << row[1];
        }
}

// Input the program cannot use: a message in Japanese and its exit code, never an abort.
TEST_F(UnattendedTest, BadInputIsAMessageNotAnAbort)
{
    file("sub/a.txt");
    const fs::path gone = m_dir / "gone";
    fs::create_directories(gone);
    const struct {
        std::string what;
        Launch launch;
        int code;
    } cases[] = {
        {"an empty folder name", {.args = {"", "-o", out("e.csv").string()}}, 2},
        {"a marker longer than a cell", {.args = {m_tree.string(), "-o", out("m.xlsx").string(), "--marker", std::string(40000, 'x')}}, 2},
        {"'.' in a deleted folder", {.args = {".", "-o", out("g.csv").string()}, .cwd = gone, .removeCwd = true}, 3},
    };
    for (const auto &c : cases) {
        const Outcome r = go(c.launch);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        EXPECT_TRUE(hasJapanese(r.err)) << c.what << "\n" << r.err;
        EXPECT_EQ(outputFiles(), std::vector<std::string>{}) << c.what;
    }
}

// The disk fills while the workbook is written: a Japanese message that names the file and says
// the disk is full, nothing from the library on stderr, the last report as it was.
TEST_F(UnattendedTest, AFullDiskIsSaidInJapanese)
{
    const fs::path full = m_dir / "full";
    if (!mountTmpfs(full, "64k"))
        GTEST_SKIP() << "a tmpfs could not be mounted: " << std::strerror(errno);
    makeTree(m_tree, 10, 1000);
    const fs::path report = full / "r.xlsx";
    writeAll(report, "the last good report");
    const Outcome r = go({.args = {m_tree.string(), "-o", report.string(), "--all", "--quiet"}});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find(report.string()), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find("ディスク") != std::string::npos || r.err.find("空き") != std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[ERROR]"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(report), "the last good report");
    EXPECT_EQ(entries(full), std::vector<std::string>{"r.xlsx"});
}

// The CSV's spool is no business of $TMPDIR: missing or too small, the export succeeds.
TEST_F(UnattendedTest, TmpdirDoesNotMatterToTheCsv)
{
    makeTree(m_tree, 5, 1000);  // some 300 kB of records
    const fs::path small = m_dir / "small-tmp";
    const bool mounted = mountTmpfs(small, "16k");
    const struct {
        std::string what;
        fs::path tmpdir;
    } cases[] = {{"missing", m_dir / "no-such-tmp"}, {"16 kB", small}};
    for (const auto &c : cases) {
        if (c.tmpdir == small && !mounted) {
            std::printf("skipped: a 16 kB TMPDIR, as a tmpfs could not be mounted\n");
            continue;
        }
        const Outcome r = go({.args = {m_tree.string(), "-o", out("t.csv").string(), "--all", "--quiet"},
                              .env = {"TMPDIR=" + c.tmpdir.string()}});
        EXPECT_EQ(r.code, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(parseCsv(withoutBom(readAll(out("t.csv")))).size(), 1u + 5 + 5000) << c.what;
    }
}

// A file whose file: URL is past the format's link length: said on stderr, the workbook written.
TEST_F(UnattendedTest, ALinkTooLongIsReported)
{
    fs::path deep = m_tree;
    for (int i = 0; i < 11; ++i)
        deep /= std::string(200, char('a' + i));
    writeAll(deep / "leaf.txt", "x");
    ASSERT_GT(("file://" + (deep / "leaf.txt").string()).size(), qm::platform::kMaxLinkBytes);
    const Outcome r = go({.args = {m_tree.string(), "-o", out("h.xlsx").string(), "--all", "--hyperlinks", "--quiet"}});
    EXPECT_EQ(r.code, 0) << r.err;
    // Only the deepest folder and leaf.txt are past the length; either path holds the first folder.
    EXPECT_NE(r.err.find(std::string(200, 'a')), std::string::npos) << r.err;
    EXPECT_TRUE(hasJapanese(r.err)) << r.err;
    EXPECT_NE(zipEntry(out("h.xlsx"), "xl/worksheets/sheet1.xml").find("<t>leaf.txt</t>"), std::string::npos);
}

// Ctrl-C once the search is over and the workbook is being written: 130, the previous report
// as it was, nothing else in its folder.
TEST_F(UnattendedTest, InterruptWhileWritingTheWorkbookLeavesThePreviousReport)
{
    const fs::path report = out("r.xlsx");
    writeAll(report, "the last good report");
    // A busy machine can be slow to start the run: a workbook done before the stop is tried
    // again on a tree twice as big.
    Outcome r;
    for (int folders = 60; folders <= 240; folders *= 2) {
        makeTree(m_tree, folders, 1000);
        // How long the search takes: a CSV is written in next to no time after it.
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(go({.args = {m_tree.string(), "-o", (m_dir / "timing.csv").string(), "--all", "--quiet"}}).code, 0);
        const auto search = std::chrono::steady_clock::now() - t0;
        // Links are all set at the end, so the whole workbook is written after the search.
        const pid_t pid =
            launch({.args = {m_tree.string(), "-o", report.string(), "--all", "--hyperlinks", "--quiet"}});
        std::this_thread::sleep_for(search * 2 + std::chrono::milliseconds(100));
        ::kill(pid, SIGINT);
        r = await(pid);
        if (r.code != 0)
            break;
        writeAll(report, "the last good report");
    }
    ASSERT_NE(r.code, 0) << "the workbook was written before Ctrl-C each time";
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_EQ(readAll(report), "the last good report");
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"r.xlsx"});
}

// The report written into the folder it lists: neither its name nor a temporary of the run is
// in it (the second run finds the first one's report there).
TEST_F(UnattendedTest, TheReportDoesNotListItself)
{
    file("a.txt");
    file("sub/b.txt");
    for (const std::string name : {"list.csv", "list.xlsx"}) {
        const fs::path report = m_tree / name;
        for (int run = 0; run < 2; ++run) {
            const Outcome r = go({.args = {m_tree.string(), "-o", report.string(), "--all", "--quiet"}});
            ASSERT_EQ(r.code, 0) << r.err;
        }
        if (name.ends_with(".csv")) {
            const auto rows = parseCsv(withoutBom(readAll(report)));
            EXPECT_EQ(fieldsNaming(rows, "a.txt"), 1);
            for (const auto &row : rows)
                for (const std::string &field : row)
                    EXPECT_TRUE(field.find(name) == std::string::npos && !field.starts_with(".")) << field;
        } else {
            const std::string sheet = zipEntry(report, "xl/worksheets/sheet1.xml");
            EXPECT_NE(sheet.find("<t>a.txt</t>"), std::string::npos);
            EXPECT_EQ(sheet.find(name), std::string::npos) << sheet;
            EXPECT_EQ(sheet.find("<t>."), std::string::npos) << sheet;
        }
    }
}

// A name with ESC in it: no raw ESC of the name reaches a terminal, in the progress line or in
// a message; the CSV cell keeps it, and so does a message to a file.
TEST_F(UnattendedTest, ControlCharactersInNamesReachNoTerminal)
{
    const std::string name = "esc\x1b[31mred";
    const fs::path tree = m_dir / name;
    writeAll(tree / (name + ".txt"), "x");
    const fs::path missing = m_dir / ("gone-" + name);
    const struct {
        std::string what;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"the progress line", {tree.string(), "-o", out("e.csv").string(), "--all"}, 0},
        {"a message", {missing.string(), "-o", out("g.csv").string()}, 3},
    };
    for (const auto &c : cases) {
        Outcome r;
        const std::string screen = onTerminal({.args = c.args}, r);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << screen;
        EXPECT_EQ(screen.find("\x1b[31m"), std::string::npos) << c.what << ":\n" << screen;
        EXPECT_NE(screen.find("red"), std::string::npos) << c.what << ":\n" << screen;
    }
    EXPECT_EQ(fieldsNaming(parseCsv(withoutBom(readAll(out("e.csv")))), name + ".txt"), 1);
    const Outcome toFile = go({.args = {missing.string(), "-o", out("g.csv").string()}});
    EXPECT_EQ(toFile.code, 3);
    EXPECT_NE(toFile.err.find(missing.string()), std::string::npos) << toFile.err;
}

}  // namespace
