// Quillmark tests — the small stores' whole-file replace on real files: what the new file keeps of
// the old one and which targets it refuses, with the causes the stores have always reported.
#include "TestFiles.h"

#include "os/FileError.h"
#include "os/WholeFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qm::platform::FileError;
using qm::platform::replaceFileAtomically;
using qm::test::readAll;
using qm::test::TempDir;
using qm::test::writeAll;

namespace {

constexpr uid_t kNobody = 65534;  // the unprivileged user and group of Debian

int causeOf(const fs::path &file)
{
    try {
        replaceFileAtomically(file, "new");
    } catch (const FileError &e) {
        EXPECT_EQ(e.file(), file) << "the error names the path as given";
        return e.cause();
    }
    return 0;
}

// The owner stays where this process may give it (root); a file only its mode makes read-only
// is replaced by whoever may write it all the same (root), and stays read-only.
TEST(ReplaceFileAtomically, KeepsTheOwnerAndTheModeOfTheOldFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another owner";
    TempDir dir;
    const struct {
        const char *name;
        mode_t mode;
    } cases[] = {{"Quillmark.ini", 0640}, {"registry.reg", 0444}, {"setid.reg", 02660}};
    for (const auto &c : cases) {
        const fs::path file = dir / c.name;
        writeAll(file, "old");
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        replaceFileAtomically(file, "new");
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(readAll(file), "new") << c.name;
        EXPECT_EQ(st.st_uid, kNobody) << c.name;
        EXPECT_EQ(st.st_gid, kNobody) << c.name;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    }
    EXPECT_EQ(qm::test::countOtherFiles(dir.path(), "Quillmark.ini"), 2);
}

TEST(ReplaceFileAtomically, ANewFileGetsTheModeAskedForLessTheUmask)
{
    TempDir dir;
    const mode_t old = ::umask(022);
    replaceFileAtomically(dir / "registry.reg", "a", 0600);
    replaceFileAtomically(dir / "Quillmark.ini", "b");
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat((dir / "registry.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir / "Quillmark.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// What is no regular file is refused by its cause, and stays as it was: a link that leads nowhere
// in the end (a loop) is not replaced by a file.
TEST(ReplaceFileAtomically, TargetsThatAreNoRegularFileAreRefusedAndKept)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink("loop", dir / "loop");
    const struct {
        const char *name;
        int cause;
    } cases[] = {{"fifo", EINVAL}, {"folder", EISDIR}, {"loop", ELOOP}};
    for (const auto &c : cases) {
        const auto before = fs::symlink_status(dir / c.name).type();
        EXPECT_EQ(causeOf(dir / c.name), c.cause) << c.name;
        EXPECT_EQ(fs::symlink_status(dir / c.name).type(), before) << c.name;
    }
    EXPECT_EQ(qm::test::countOtherFiles(dir.path(), "fifo"), 2);
}

}  // namespace
