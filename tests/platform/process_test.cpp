// Quillmark — starting programs on POSIX systems: the search of PATH, and the cause a detached
// start reports when the program cannot be executed, carried back from the child.
#include "os/FileError.h"
#include "os/Process.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/wait.h>

using namespace qm::platform;
namespace fs = std::filesystem;

namespace {

void writeProgram(const fs::path &file, std::string_view bytes, fs::perms mode)
{
    qm::test::writeAll(file, bytes);
    fs::permissions(file, mode);
}

}  // namespace

// Only an executable regular file counts, in an absolute folder, the first in PATH's order.
TEST(FindProgramOnPath, TakesTheFirstExecutableFileFromAbsoluteFolders)
{
    const qm::test::TempDir dir;
    for (const char *folder : {"folder", "plain", "first", "second"})
        fs::create_directory(dir / folder);
    fs::create_directory(dir / "folder" / "tool");                                   // a folder of that name
    writeProgram(dir / "plain" / "tool", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    writeProgram(dir / "first" / "tool", "#!/bin/sh\n", fs::perms::owner_all);
    writeProgram(dir / "second" / "tool", "#!/bin/sh\n", fs::perms::owner_all);

    const std::string folders = (dir / "folder").string() + ':' + (dir / "plain").string();
    const struct {
        std::string path;
        fs::path found;
    } cases[] = {
        {folders + ':' + (dir / "first").string() + ':' + (dir / "second").string(), dir / "first" / "tool"},
        {folders, {}},
        {"first::second", {}},  // relative entries name the current folder's, which is not searched
    };
    const fs::path current = fs::current_path();
    fs::current_path(dir.path());
    for (const auto &c : cases) {
        const qm::test::ScopedEnv path("PATH", c.path);
        EXPECT_EQ(findProgramOnPath("tool"), c.found) << c.path;
    }
    fs::current_path(current);
}

// The cause is the one exec gave the child, and the error names the program; no child is left.
TEST(StartDetached, AProgramThatCannotBeExecutedIsAnErrorWithExecsCause)
{
    const qm::test::TempDir dir;
    fs::create_directory(dir / "folder");
    writeProgram(dir / "unreadable-format", std::string("\x7F\x01\x02\x03", 4), fs::perms::owner_all);
    writeProgram(dir / "not-executable", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    const struct {
        const char *name;
        int cause;
    } cases[] = {
        {"missing", ENOENT},
        {"folder", EACCES},
        {"not-executable", EACCES},  // also for root: no execute bit at all
        {"unreadable-format", ENOEXEC},
    };
    for (const auto &c : cases) {
        const fs::path program = dir / c.name;
        try {
            startDetached(program, {"argument"});
            ADD_FAILURE() << c.name << " started";
        } catch (const FileError &e) {
            EXPECT_EQ(e.op(), FileOp::Start) << c.name;
            EXPECT_EQ(e.file(), program) << c.name;
            EXPECT_EQ(e.cause(), c.cause) << c.name << ": " << std::strerror(e.cause());
        }
    }
    int status;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
