// Quillmark — tests of the directory walker on a real temp folder: kinds, links, times, identity.
#include "os/DirWalker.h"

#include "AsNobody.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qm::platform {
namespace {

struct TempTree {
    TempTree()
    {
        std::string pattern = (fs::temp_directory_path() / "qm_walker_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~TempTree()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write(const std::string &rel, const std::string &text) const
    {
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    void setTime(const std::string &rel, std::int64_t t) const
    {
        const timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
    }
    fs::path root;
};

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
    t.setTime("sub", 1600000000);
    t.setTime("file.txt", 1600000100);
    t.setTime("dirlink", 1500000000);
    t.setTime("filelink", 1500000000);
    t.setTime("dangling", 1400000000);

    auto walker = makeSystemDirWalker();
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(t.root.string(), true, listing));
    const auto entries = byName(listing);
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
    listing.add("stale");
    EXPECT_FALSE(walker->readFolder((t.root / "missing").string(), true, listing));
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_FALSE(walker->readFolder((t.root / "plain").string(), true, listing));
    EXPECT_TRUE(listing.entries.empty());

    // A folder of mode 000, read by a user whom the mode stops (nobody, when the test runs as
    // root); the folder beside it is read by the same user, so a refusal is the mode's doing.
    fs::create_directory(t.root / "locked");
    t.write("locked/x", "x");
    fs::create_directory(t.root / "open");
    t.write("open/y", "y");
    qm::test::openToOthers(t.root);
    qm::test::openToOthers(t.root / "open");
    fs::permissions(t.root / "locked", fs::perms::none);
    const qm::test::NobodyRun run = qm::test::runAsNobody([&] {
        qm::test::Findings f;
        DirListing seen;
        f.check(walker->readFolder((t.root / "open").string(), true, seen) && seen.entries.size() == 1,
                "the open folder beside it was not read");
        seen.add("stale");
        f.check(!walker->readFolder((t.root / "locked").string(), true, seen), "the locked folder was read");
        f.check(seen.entries.empty(), "the listing of the locked folder kept entries");
        return f.text;
    });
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
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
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
    const std::string bad = "bad\xff\xfe name";
    t.write(bad, "");
    auto walker = makeSystemDirWalker();
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(t.root.string(), false, listing));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.name(listing.entries[0]), bad);
}

}  // namespace
}  // namespace qm::platform
