// Quillmark — tests of the subfolder listing backend on real temp folders.
#include "os/DirList.h"
#include "os/FileError.h"

#include "AsNobody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <cerrno>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qm::platform::subdirectoryNames;

namespace {
// A temp folder for one test. Its destructor knows the name "locked", which a test below uses for
// a folder without permissions.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("qm_dirlist_" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        // When a test ends early, the locked folder still has no permissions and an ordinary user
        // could not empty it. In tests without that folder the call fails into ec and changes
        // nothing.
        fs::permissions(path_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// Takes its argument by value, so the sort works on a copy and a temporary or a braced list can be
// passed directly.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}
}  // namespace

TEST(DirList, ListsFoldersAndLinksToFoldersOnly)
{
    TempDir t;
    const fs::path &d = t.path();
    fs::create_directory(d / "plain");
    fs::create_directory(d / ".hidden");
    fs::create_directory(d / "with space");
    fs::create_directory(d / "日本語");
    // These bytes are not valid UTF-8; the name has to come back unchanged.
    fs::create_directory(d / std::string("bad\xff\xfe"));
    std::ofstream(d / "file.txt") << "x";
    fs::create_directory_symlink(d / "plain", d / "link-to-folder");
    fs::create_symlink(d / "file.txt", d / "link-to-file");
    // The target "gone" is never created, so this link leads to no folder and has to be left out,
    // like the link to a file.
    fs::create_symlink(d / "gone", d / "dangling");

    // Dot names are the caller's business; the backend reports every folder.
    EXPECT_EQ(sorted(subdirectoryNames(d)),
              sorted({".hidden", "bad\xff\xfe", "link-to-folder", "plain", "with space",
                      "日本語"}));
}

TEST(DirList, EmptyFolderGivesNoNames)
{
    TempDir t;
    EXPECT_TRUE(subdirectoryNames(t.path()).empty());
}

TEST(DirList, FailuresNameTheFolder)
{
    TempDir t;
    std::ofstream(t.path() / "file.txt") << "x";
    const std::pair<fs::path, int> cases[] = {{t.path() / "missing", ENOENT},
                                              {t.path() / "file.txt", ENOTDIR}};
    for (const auto &[bad, cause] : cases) {
        try {
            subdirectoryNames(bad);
            // Reached only when the call returned without throwing; the failure is recorded and
            // the loop goes on to the next case.
            ADD_FAILURE() << "no error for " << bad;
        } catch (const qm::platform::FileError &e) {
            EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
            EXPECT_EQ(e.file(), bad);
            EXPECT_EQ(e.cause(), cause) << e.what();
            EXPECT_EQ(e.op(), qm::platform::FileOp::ReadFolder);
        }
    }
}

// Read by a user whom mode bits stop (nobody, when the test runs as root): the listing fails and
// names the folder and the refusal; the readable folder beside it lists.
TEST(DirList, UnreadableFolderFails)
{
    TempDir t;
    const fs::path locked = t.path() / "locked";
    fs::create_directory(locked);
    // Gives the locked folder some content, so that an empty result could not pass for a correct
    // one.
    fs::create_directory(locked / "inside");
    fs::create_directories(t.path() / "open" / "inside");
    qm::test::openToOthers(t.path());
    qm::test::openToOthers(t.path() / "open");
    fs::permissions(locked, fs::perms::none);
    const qm::test::NobodyRun run = qm::test::runAsNobody([&] {
        qm::test::Findings f;
        // Shows that this user can get through the parent folder, so the refusal below comes from
        // the locked folder's own mode.
        f.check(subdirectoryNames(t.path() / "open") == std::vector<std::string>{"inside"},
                "the open folder beside it did not list");
        try {
            subdirectoryNames(locked);
            // Runs only if the listing did not throw; it adds a finding to the text that is
            // compared with an empty string after the run.
            f.check(false, "no error for the locked folder");
        } catch (const qm::platform::FileError &e) {
            f.check(e.file() == locked, std::string("names another file: ") + e.what());
            f.check(e.cause() == EACCES, std::string("not refused: ") + e.what());
            f.check(e.op() == qm::platform::FileOp::ReadFolder, std::string("not a folder read: ") + e.what());
        }
        return f.text;
    });
    // Permissions come back before the expectations, so the folder can be removed whatever they
    // find.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(run.problem, "");
    EXPECT_EQ(run.said, "");
}
