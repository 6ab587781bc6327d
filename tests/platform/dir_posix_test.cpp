// Quillmark — tests of the directory walker on a real temp folder: kinds, links, times, identity.
#include "os/DirWalker.h"

#include "AsNobody.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

namespace fs = std::filesystem;

namespace qm::platform {
namespace {

// A private temp folder for one test, removed with everything in it at the end of the scope. Paths
// given to its methods are relative to root.
struct TempTree {
    TempTree()
    {
        // mkdtemp replaces the six X in place, so it needs a writable string, and the changed
        // string is the folder's path. The folder gets mode 0700, which matters to tests that read
        // it as another user.
        std::string pattern = (fs::temp_directory_path() / "qm_walker_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~TempTree()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write(const std::string &rel, const std::string &text) const
    {
        // The temporary stream closes at the end of the statement, so the text is in the file when
        // write() returns. The parent folder has to exist already.
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    void setTime(const std::string &rel, std::int64_t t) const
    {
        // The pair is access time, then modification time, both in whole seconds.
        const timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        // AT_SYMLINK_NOFOLLOW stamps a link itself, so a link and its target can carry different
        // times and a test can tell which one the walker reported.
        ASSERT_EQ(utimensat(AT_FDCWD, (root / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
    }
    fs::path root;
};

// Indexes a listing by name, as folder order is unspecified. An entry's name is reached through
// its listing, so it is copied into the key and the map stays usable without the listing.
std::map<std::string, DirEntry> byName(const DirListing &listing)
{
    std::map<std::string, DirEntry> out;
    for (const DirEntry &e : listing.entries)
        out[std::string(listing.name(e))] = e;
    return out;
}

TEST(DirWalker, DescribesEntriesLinksByTargetAndDanglingLinksByThemselves)
{
    TempTree t;
    fs::create_directory(t.root / "sub");
    t.write("sub/inner", "x");
    t.write("file.txt", "12345");
    fs::create_symlink("sub", t.root / "dirlink");
    fs::create_symlink("file.txt", t.root / "filelink");
    fs::create_symlink("nowhere", t.root / "dangling");
    // Set after sub/inner was written, because creating an entry updates the folder's own
    // modification time.
    t.setTime("sub", 1600000000);
    t.setTime("file.txt", 1600000100);
    // The links get an earlier time than their targets: an mtime of 1500000000 in the listing
    // would mean the link was described instead of what it leads to.
    t.setTime("dirlink", 1500000000);
    t.setTime("filelink", 1500000000);
    t.setTime("dangling", 1400000000);

    auto walker = makeSystemDirWalker();
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(t.root.string(), true, listing));
    const auto entries = byName(listing);
    // The five are sub, file.txt and the three links; sub/inner is missing because one read covers
    // one level.
    ASSERT_EQ(entries.size(), 5u);  // no "." and ".."
    for (const auto &[name, e] : entries)
        EXPECT_TRUE(e.hasStat) << name;

    EXPECT_TRUE(entries.at("sub").isDir);
    EXPECT_EQ(entries.at("sub").mtime, 1600000000);
    EXPECT_FALSE(entries.at("file.txt").isDir);
    EXPECT_EQ(entries.at("file.txt").size, 5);
    EXPECT_EQ(entries.at("file.txt").mtime, 1600000100);
    EXPECT_TRUE(entries.at("dirlink").isDir);
    EXPECT_EQ(entries.at("dirlink").mtime, 1600000000);
    EXPECT_FALSE(entries.at("filelink").isDir);
    EXPECT_EQ(entries.at("filelink").size, 5);
    EXPECT_EQ(entries.at("filelink").mtime, 1600000100);
    EXPECT_FALSE(entries.at("dangling").isDir);
    // "nowhere" has 7 characters.
    EXPECT_EQ(entries.at("dangling").size, 7);  // the link's own size: its target's text
    EXPECT_EQ(entries.at("dangling").mtime, 1400000000);

    // Without times the kinds are the same, and a time can still be asked for afterwards.
    DirListing quick;
    ASSERT_TRUE(walker->readFolder(t.root.string(), false, quick));
    auto quickEntries = byName(quick);
    for (const auto &[name, e] : quickEntries)
        EXPECT_EQ(e.isDir, entries.at(name).isDir) << name;
    for (DirEntry &e : quick.entries) {
        if (quick.name(e) == "file.txt") {
            // statEntry fills in the entry in place, which is why the loop takes it by non-const
            // reference.
            ASSERT_TRUE(walker->statEntry(t.root.string(), quick, e));
            EXPECT_EQ(e.size, 5);
            EXPECT_EQ(e.mtime, 1600000100);
        }
    }
}

TEST(DirWalker, FolderIdentitySeesThroughLinks)
{
    TempTree t;
    fs::create_directory(t.root / "sub");
    fs::create_symlink("sub", t.root / "dirlink");
    auto walker = makeSystemDirWalker();
    DirListing viaName, viaLink, other;
    ASSERT_TRUE(walker->readFolder((t.root / "sub").string(), false, viaName));
    ASSERT_TRUE(walker->readFolder((t.root / "dirlink").string(), false, viaLink));
    ASSERT_TRUE(walker->readFolder(t.root.string(), false, other));
    struct stat st;
    ASSERT_EQ(stat((t.root / "sub").c_str(), &st), 0);
    // The identity is the pair of device and inode numbers. stat() follows links, so it gives the
    // same pair by either name.
    EXPECT_EQ(viaName.id, (FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));
    EXPECT_EQ(viaName.id, viaLink.id);
    EXPECT_FALSE(viaName.id == other.id);
}

TEST(DirWalker, FolderThatCannotBeReadGivesNothing)
{
    TempTree t;
    t.write("plain", "x");
    auto walker = makeSystemDirWalker();
    DirListing listing;
    // A leftover entry from earlier use: a failed read has to empty the listing, or a caller would
    // take old names for the folder's content.
    listing.add("stale");
    EXPECT_FALSE(walker->readFolder((t.root / "missing").string(), true, listing));
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_FALSE(walker->readFolder((t.root / "plain").string(), true, listing));
    EXPECT_TRUE(listing.entries.empty());

    // A folder of mode 000, read by a user whom the mode stops (nobody, when the test runs as
    // root); the folder beside it is read by the same user, so a refusal is the mode's doing.
    fs::create_directory(t.root / "locked");
    // The file goes in before the mode is taken away; afterwards an ordinary user could not create
    // it.
    t.write("locked/x", "x");
    fs::create_directory(t.root / "open");
    t.write("open/y", "y");
    // The root needs opening as well, since its mode of 0700 would stop another user before either
    // subfolder was reached.
    qm::test::openToOthers(t.root);
    qm::test::openToOthers(t.root / "open");
    fs::permissions(t.root / "locked", fs::perms::none);
    const qm::test::NobodyRun run = qm::test::runAsNobody([&] {
        qm::test::Findings f;
        DirListing seen;
        f.check(walker->readFolder((t.root / "open").string(), true, seen) && seen.entries.size() == 1,
                "the open folder beside it was not read");
        // The successful read left an entry too, so the emptiness check after the refusal shows
        // that the listing was cleared.
        seen.add("stale");
        f.check(!walker->readFolder((t.root / "locked").string(), true, seen), "the locked folder was read");
        f.check(seen.entries.empty(), "the listing of the locked folder kept entries");
        return f.text;
    });
    // Restored before the expectations, so that TempTree can enter and remove the folder when the
    // test runs as an ordinary user.
    fs::permissions(t.root / "locked", fs::perms::owner_all);
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.said, "");
}

TEST(DirWalker, FileSystemTypeWithoutTheMountTable)
{
    // In a chroot whose root is no mount point (a debootstrap root, some containers) the mount
    // table leaves out the file system the root lies on; the kernel still names it.
    if (geteuid() != 0)
        GTEST_SKIP() << "chroot needs root";
    TempTree t;
    fs::create_directory(t.root / "inside");
    // chroot changes the whole process and is not undone here, so it happens in a child. That
    // child leaves through _exit, which runs neither TempTree's destructor nor the rest of the
    // test program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // chroot leaves the working directory where it was; chdir moves it inside the new root.
        if (chroot(t.root.c_str()) != 0 || chdir("/") != 0)
            _exit(2);
        DirListing listing;
        const bool read = makeSystemDirWalker()->readFolder("/inside", false, listing);
        _exit(!read ? 3 : listing.fileSystem.empty() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no type; 2: no chroot; 3: not read";
}

TEST(DirWalker, NamesAreRawBytes)
{
    TempTree t;
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so a walker that decoded or repaired
    // names would not return this one unchanged.
    const std::string bad = "bad\xff\xfe name";
    t.write(bad, "");
    auto walker = makeSystemDirWalker();
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(t.root.string(), false, listing));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.name(listing.entries[0]), bad);
}

#if defined(__linux__) && defined(SYS_statx) && (defined(__x86_64__) || defined(__aarch64__))
// Makes every later statx of this process fail with `error`, as an old kernel or a sandbox does.
bool refuseStatx(int error)
{
    // The program loads the system call number and compares it with statx. On a match it falls
    // through to the return that carries the error; otherwise it jumps over one instruction to the
    // return that allows the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only after setting no_new_privs, so the order
    // of the two calls matters. An installed filter cannot be taken off again, so this is called
    // in a forked child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Compares entry by entry at the same index, so both listings must have the same order as well as
// the same content. Names are compared as text through their own listing.
bool sameListing(const DirListing &a, const DirListing &b)
{
    if (!(a.id == b.id) || a.entries.size() != b.entries.size())
        return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const DirEntry &x = a.entries[i];
        const DirEntry &y = b.entries[i];
        if (a.name(x) != b.name(y) || x.isDir != y.isDir || x.isLink != y.isLink || x.hasStat != y.hasStat
            || x.mtime != y.mtime || x.size != y.size)
            return false;
    }
    return true;
}

// Where statx is refused the walker falls back to fstatat and describes every entry, and the
// folder itself, as it does with statx.
TEST(DirWalker, SameListingWhereStatxIsRefused)
{
    TempTree t;
    fs::create_directory(t.root / "sub");
    t.write("file.txt", "12345");
    fs::create_symlink("sub", t.root / "dirlink");
    fs::create_symlink("nowhere", t.root / "dangling");
    t.setTime("file.txt", 1600000100);
    t.setTime("dangling", 1400000000);
    DirListing withStatx;
    ASSERT_TRUE(makeSystemDirWalker()->readFolder(t.root.string(), true, withStatx));

    // Each error gets its own child, since the filter of the first would still be in force for the
    // second.
    for (const int error : {ENOSYS, EPERM}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!refuseStatx(error))
                _exit(2);
            // Made after the filter is in place, so this walker has never seen statx succeed.
            auto walker = makeSystemDirWalker();
            DirListing listing;
            if (!walker->readFolder(t.root.string(), true, listing))
                _exit(3);
            DirEntry &file = listing.entries.front();
            // Clearing the flag asks for the entry anew, which puts statEntry's own fallback to
            // the test; the refreshed entry then takes part in the comparison below.
            file.hasStat = false;
            const bool looked = walker->statEntry(t.root.string(), listing, file);
            _exit(!looked ? 4 : sameListing(listing, withStatx) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << error;
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "errno " << error << ": 1 listing differs; 2 no filter; 3 not read; 4 entry not looked at";
    }
}
#endif

}  // namespace
}  // namespace qm::platform

namespace qm::platform {
namespace {

// A walker that holds the parent between reads lists each folder as one that opens every path
// whole: siblings in a row (folders, a link to a folder elsewhere, a missing name, a file), the
// same names in the next parent, and back.
TEST(DirWalker, SiblingsReadInARowListAsTheirWholePathsDo)
{
    TempTree t;
    // Parents stand before their children because create_directory makes one level at a time.
    for (const char *dir : {"a", "a/x", "a/y", "b", "b/x", "b/y", "elsewhere"})
        fs::create_directory(t.root / dir);
    // Each folder holds a differently named file, so a read answered from the wrong parent shows:
    // a/x lists ax, b/x lists bx.
    for (const char *file : {"a/x/ax", "a/y/ay", "b/x/bx", "b/y/by", "elsewhere/e", "a/file"})
        t.write(file, "x");
    fs::create_directory_symlink(t.root / "elsewhere", t.root / "a" / "link");
    // After the failures at a/missing and a/file, a/y is read again from the same parent. The step
    // from a/y to b/x changes the parent, and a/x later goes back to the first.
    const char *const rows[] = {"a/x", "a/y", "a/link", "a/missing", "a/file", "a/y",
                                "b/x", "b/y", "a/x", "b/missing", "b/x", "elsewhere"};
    // One holding walker serves all rows, so whatever it keeps from one read is there for the
    // next.
    auto holding = makeSystemDirWalker();
    holding->holdParentsBetweenReads();
    auto whole = makeSystemDirWalker();
    for (const char *rel : rows) {
        SCOPED_TRACE(rel);
        const std::string path = (t.root / rel).string();
        DirListing got, want;
        // Rows that fail are compared as well: both walkers have to refuse them, with the same
        // error and the same listing.
        EXPECT_EQ(holding->readFolder(path, true, got), whole->readFolder(path, true, want));
        EXPECT_EQ(got.error, want.error);
        EXPECT_TRUE(got.id == want.id);
        EXPECT_EQ(got.names, want.names);
        EXPECT_EQ(got.entries.size(), want.entries.size());
    }
}

}  // namespace
}  // namespace qm::platform
