// A file put in place of its target whole on Windows, on real temporary files.
#include "WinTestFiles.h"

#include "platform/PendingFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>

using namespace qm::platform;
using namespace qm::wintest;
namespace fs = std::filesystem;

namespace {
int entriesIn(const fs::path &dir)
{
    return int(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

// The temporary file is filled by name, as the workbook writer and the C library do (an emptying
// open), and replaces the target only on commit, keeping its hidden attribute.
TEST(PendingFileWin, CommitReplacesTheTargetAndLeavesNoOtherFile)
{
    TempDir dir;
    const fs::path folder = dir / L"\u68da\u5378";
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path target = folder / L"\u4e00\u89a7.xlsx";
    writeBytes(target, "the last good list");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
    {
        PendingFile file(target);
        EXPECT_EQ(file.target(), target);
        EXPECT_EQ(file.path().parent_path(), folder);
        writeBytes(file.path(), "a new list");
        EXPECT_EQ(readBytes(target), "the last good list");
        file.commit();
    }
    EXPECT_EQ(readBytes(target), "a new list");
    EXPECT_TRUE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(entriesIn(folder), 1);

    const fs::path fresh = folder / L"new.csv";
    {
        PendingFile file(fresh);
        writeBytes(file.path(), "x");
        file.commit();
    }
    EXPECT_EQ(readBytes(fresh), "x");
    EXPECT_FALSE(GetFileAttributesW(fresh.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// A stopped or failed write: the temporary file goes, the target stays as it was.
TEST(PendingFileWin, AnUncommittedFileIsRemoved)
{
    TempDir dir;
    const fs::path target = dir / L"list.xlsx";
    writeBytes(target, "old");
    {
        PendingFile file(target);
        writeBytes(file.path(), "half");
        EXPECT_EQ(entriesIn(dir.path()), 2);
    }
    EXPECT_EQ(readBytes(target), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

// Targets that cannot be written fail when the file is made, before anything is written, naming
// the target with the system's cause; the target stays as it was.
TEST(PendingFileWin, TargetsThatCannotBeWrittenFailNamingTheTarget)
{
    TempDir dir;
    ASSERT_TRUE(fs::create_directory(dir / L"taken.xlsx"));
    writeBytes(dir / L"kept.csv", "kept");
    ASSERT_TRUE(SetFileAttributesW((dir / L"kept.csv").c_str(), FILE_ATTRIBUTE_READONLY));
    expectWriteFailures([](const fs::path &target) { PendingFile file(target); },
                        {{dir / L"no such folder" / L"x.xlsx", ERROR_PATH_NOT_FOUND},
                         {dir / L"taken.xlsx", kNotRegularFile},
                         {dir / L"kept.csv", ERROR_ACCESS_DENIED}});
    EXPECT_EQ(readBytes(dir / L"kept.csv"), "kept");
    EXPECT_EQ(entriesIn(dir.path()), 2);
}
