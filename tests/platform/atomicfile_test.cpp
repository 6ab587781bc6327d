// Quillmark tests — AtomicFile on real folders: the file is held by handle from the start, put in
// place whole, and leaves nothing when dropped; targets that are no regular file are refused.
#include "TestFiles.h"
#include "os/FileError.h"
#include "os/AtomicFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qm::platform::FileError;
using qm::platform::AtomicFile;
using qm::test::readAll;
using qm::test::TempDir;
using qm::test::writeAll;

namespace {

// The iterator yields dot names too, skipping only "." and "..", so a hidden leftover shows up
// here. Its order is unspecified; the sort lets callers compare with a literal list.
std::vector<std::string> namesIn(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes `bytes` to the pending file by its name, as libxlsxwriter does.
void fillByName(const AtomicFile &file, const std::string &bytes)
{
    std::FILE *f = std::fopen(file.path().c_str(), "wb");
    // ASSERT_NE returns from this helper only; the calling test goes on with the failure recorded.
    ASSERT_NE(f, nullptr) << file.path();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Runs the step and gives back the cause of the FileError it throws, or 0 when it goes through.
// Exceptions of other types pass on to the test.
int causeOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const FileError &e) {
        return e.cause();
    }
    return 0;
}

// A folder seen through bindfs, a FUSE file system without unnamed files; not mounted where
// this machine cannot (no bindfs, no /dev/fuse).
class BindfsMount {
public:
    explicit BindfsMount(const fs::path &dir) : m_source(dir / "source"), m_mount(dir / "bindfs")
    {
        fs::create_directories(m_source);
        fs::create_directories(m_mount);
        const std::string mount = "bindfs '" + m_source.string() + "' '" + m_mount.string() + "' 2>/dev/null";
        // The shell reports a missing bindfs as a non-zero status too, so a failed mount and an
        // absent tool both leave m_mounted false.
        m_mounted = std::system(mount.c_str()) == 0;
    }
    // Unmounting has to come before the surrounding folder is removed, so a mount is declared
    // after its TempDir and thereby destroyed first. umount is tried when fusermount3 fails or
    // does not exist.
    ~BindfsMount()
    {
        if (m_mounted)
            std::system(("fusermount3 -u '" + m_mount.string() + "' 2>/dev/null || umount '" + m_mount.string() + "'").c_str());
    }
    bool mounted() const { return m_mounted; }
    const fs::path &path() const { return m_mount; }

private:
    fs::path m_source, m_mount;
    bool m_mounted = false;
};

TEST(AtomicFile, CommitPutsTheFileInPlaceWithTheTargetsModeAndLeavesNothingElse)
{
    TempDir dir;
    const fs::path target = dir / "r.xlsx";
    writeAll(target, "old");
    ::chmod(target.c_str(), 0640);
    {
        AtomicFile file(target);
        fillByName(file, "new");
        // Nothing carries a name in the folder while the file is written.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.xlsx"});
        EXPECT_EQ(readAll(target), "old");
        file.commit();
    }
    EXPECT_EQ(readAll(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.xlsx"});

    // A new target: 0666 less the umask.
    const mode_t old = ::umask(027);
    {
        // The umask of 027 stays set through construction and commit: 0666 is rw-rw-rw-, and
        // without group write and everything for others it is rw-r-----, which is 0640.
        AtomicFile file(dir / "fresh.csv");
        fillByName(file, "x");
        file.commit();
    }
    ::umask(old);
    ASSERT_EQ(::stat((dir / "fresh.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicFile, ADroppedFileLeavesNothingAndTheTargetAsItWas)
{
    TempDir dir;
    writeAll(dir / "r.xlsx", "old");
    {
        AtomicFile file(dir / "r.xlsx");
        fillByName(file, "half");
        // The spool is still open when the scope ends and, declared last, is destroyed before the
        // file it came from.
        qm::platform::BufferedFile spool = file.scratch();
        spool.write("spooled");
    }
    EXPECT_EQ(readAll(dir / "r.xlsx"), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"r.xlsx"});
}

TEST(AtomicFile, TargetsThatAreNoRegularFileAreRefusedAndKept)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Making a device node needs privilege, so a failure here counts only when running as root.
    ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 || ::geteuid() != 0, true);
    fs::create_directories(dir / "folder");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "sock").c_str());
    // bind() is what creates the name "sock" in the folder; closing the socket later does not
    // remove it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    writeAll(dir / "readonly.xlsx", "kept");
    ::chmod((dir / "readonly.xlsx").c_str(), 0444);

    struct Case {
        const char *name;
        int cause;
    };
    // The read-only case expects EACCES for root as well, although mode bits do not stop root from
    // opening such a file for writing.
    const Case cases[] = {
        {"fifo", qm::platform::kNotRegularFile}, {"sock", qm::platform::kNotRegularFile},
        {"folder", EISDIR},                      {"readonly.xlsx", EACCES},
        {"null", qm::platform::kNotRegularFile},
    };
    for (const Case &c : cases) {
        if (!fs::exists(fs::symlink_status(dir / c.name)))
            continue;  // no device node without root
        const auto before = fs::symlink_status(dir / c.name).type();
        // Only the constructor and destructor run here, so the refusal has to come at
        // construction, before there is anything to write or commit.
        EXPECT_EQ(causeOf([&] { AtomicFile file(dir / c.name); }), c.cause) << c.name;
        EXPECT_EQ(fs::symlink_status(dir / c.name).type(), before) << c.name;
    }
    ::close(sock);
    EXPECT_EQ(readAll(dir / "readonly.xlsx"), "kept");

    // Asked to, a read-only file is replaced.
    {
        AtomicFile file(dir / "readonly.xlsx", true);
        fillByName(file, "replaced");
        file.commit();
    }
    EXPECT_EQ(readAll(dir / "readonly.xlsx"), "replaced");
}

TEST(AtomicFile, ALinkAsTargetIsReplacedAndWhatItLedToStays)
{
    TempDir dir;
    writeAll(dir / "elsewhere", "untouched");
    fs::create_symlink(dir / "elsewhere", dir / "r.csv");
    {
        AtomicFile file(dir / "r.csv");
        fillByName(file, "report");
        file.commit();
    }
    // symlink_status looks at the name itself; fs::status would follow a remaining link and report
    // a regular file in either case.
    EXPECT_EQ(fs::symlink_status(dir / "r.csv").type(), fs::file_type::regular);
    EXPECT_EQ(readAll(dir / "r.csv"), "report");
    EXPECT_EQ(readAll(dir / "elsewhere"), "untouched");
}

// The folder's names can change under the write: the file is held, so a folder renamed away and
// one put in its place see nothing of it, and the commit goes to the folder held.
TEST(AtomicFile, TheFolderIsHeldNotNamed)
{
    TempDir dir;
    fs::create_directories(dir / "out");
    AtomicFile file(dir / "out" / "r.xlsx");
    fs::rename(dir / "out", dir / "moved");
    // From here the path given to the constructor leads to another folder: a commit that looked it
    // up again would put r.xlsx into this new one.
    fs::create_directories(dir / "out");
    fillByName(file, "held");
    file.commit();
    EXPECT_EQ(readAll(dir / "moved" / "r.xlsx"), "held");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Where the file system has no unnamed files, a private folder beside the target holds the file.
TEST(AtomicFile, APrivateFolderWhereTheFileSystemHasNoUnnamedFiles)
{
    TempDir dir;
    BindfsMount fuse(dir.path());
    if (!fuse.mounted())
        GTEST_SKIP() << "no bindfs mount here (needs bindfs and /dev/fuse)";
    const fs::path target = fuse.path() / "r.xlsx";
    writeAll(target, "old");
    {
        AtomicFile file(target);
        // A non-empty private folder shows that the fallback was taken; without it the checks
        // below would say nothing about it.
        ASSERT_FALSE(file.privateFolder().empty());
        // The two names are the target and the private folder, which is visible until the file is
        // committed or dropped.
        EXPECT_EQ(namesIn(fuse.path()).size(), 2u);
        fillByName(file, "new");
        qm::platform::BufferedFile spool = file.scratch();
        spool.write("spool");
        spool.close();
        file.commit();
    }
    EXPECT_EQ(readAll(target), "new");
    EXPECT_EQ(namesIn(fuse.path()), std::vector<std::string>{"r.xlsx"});
    {
        AtomicFile file(target);
        fillByName(file, "dropped");
    }
    EXPECT_EQ(readAll(target), "new");
    EXPECT_EQ(namesIn(fuse.path()), std::vector<std::string>{"r.xlsx"});
}

TEST(AtomicFile, AnUnplacedFileIsCopiedToStandardOutputWhole)
{
    TempDir dir;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        AtomicFile file(AtomicFile::Unplaced{}, dir.path());
        // With its tail this is 300,003 bytes, more than a Linux pipe holds by default (65,536),
        // so the child blocks in its copy until the parent reads. The parent therefore drains the
        // pipe before waitpid; the other way round both would wait forever.
        std::string big(300000, 'q');
        big += "end";
        std::FILE *f = std::fopen(file.path().c_str(), "wb");
        std::fwrite(big.data(), 1, big.size(), f);
        std::fclose(f);
        file.copyToStandardOutput();
        // _Exit runs no destructors: the folder is looked at while the file object still exists,
        // and the child's copy of dir does not delete the folder under the parent.
        std::_Exit(fs::is_empty(dir.path()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string got;
    char buf[65536];
    ssize_t n;
    // read() reports the end only once every write end is closed, which is why the parent closes
    // its own copy first; the child's exit then ends the loop.
    while ((n = ::read(pipeEnds[0], buf, sizeof buf)) > 0)
        got.append(buf, std::size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a file was left in the folder";
    EXPECT_EQ(got.size(), 300003u);
    EXPECT_EQ(got.substr(got.size() - 3), "end");
}

}  // namespace
