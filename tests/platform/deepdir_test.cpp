// Quillmark — the directory walker on paths longer than the system opens in one call.
#include "TestFiles.h"

#include "os/DirWalker.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm::platform;

namespace {

// Removes a tree of any depth ("rm -rf" works below the longest path too).
struct DeepTemp {
    qm::test::TempDir dir;
    ~DeepTemp()
    {
        const std::string command = "rm -rf -- '" + dir.path().string() + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
};

TEST(DeepDirWalker, ReadsAndStatsBelowTheLongestPath)
{
    DeepTemp t;
    // 600 folders of 10-byte names: about 6,600 bytes of path, well past PATH_MAX.
    std::string path = t.dir.path().string();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 600; ++level) {
        const std::string name = "folder" + std::to_string(1000 + level);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        path += "/" + name;
    }
    const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(file, "12345", 5), 5);
    ::close(file);
    ASSERT_EQ(::symlinkat("leaf.txt", fd, "link"), 0);
    ::close(fd);
    ASSERT_GT(path.size(), std::size_t(PATH_MAX));

    const auto walker = makeSystemDirWalker();
    DirListing listing;
    ASSERT_TRUE(walker->readFolder(path, false, listing));
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_NE(listing.id, FolderId{});
    for (DirEntry &e : listing.entries) {
        EXPECT_FALSE(e.isDir);
        e.hasStat = false;
        ASSERT_TRUE(walker->statEntry(path, listing, e)) << listing.name(e);
        EXPECT_EQ(e.size, 5) << listing.name(e);  // the link is described by its target
    }
    // A trailing separator, and the same folder reached through its parent's path.
    DirListing again;
    ASSERT_TRUE(walker->readFolder(path + "/", true, again));
    EXPECT_EQ(again.id, listing.id);

    // Missing parts, a file on the way, and a name too long for any folder fail quietly.
    const std::string parent = path.substr(0, path.rfind('/'));
    EXPECT_FALSE(walker->readFolder(parent + "/missing/x", false, listing));
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_FALSE(walker->readFolder(path + "/leaf.txt", false, listing));
    EXPECT_FALSE(walker->readFolder(path + "/" + std::string(300, 'n'), false, listing));
    DirListing other;
    other.add("nothing-here");
    EXPECT_FALSE(walker->statEntry(path, other, other.entries.front()));
}

}  // namespace
