// Whole-file reads and atomic replaces on Windows, on real temporary files.
#include "WinTestFiles.h"

#include "os/WholeFile.h"
#include "os/win/ReplaceFailure.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace qm::platform;
using namespace qm::wintest;
namespace fs = std::filesystem;

namespace {
// The names in the folder, so that a test sees leftover temporary files. Wine's ReplaceFileW
// leaves a temporary file of its own ("rf*.tmp") when it fails; Windows does not.
std::vector<std::wstring> namesIn(const fs::path &dir)
{
    std::vector<std::wstring> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::wstring name = entry.path().filename().wstring();
        if (runningUnderWine() && name.starts_with(L"rf") && name.ends_with(L".tmp"))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The cause of the FileError the call throws; 0 when it does not throw.
template <class F>
int failureOf(F call)
{
    try {
        call();
    } catch (const FileError &e) {
        EXPECT_EQ(e.op(), FileOp::Write);
        return e.cause();
    }
    return 0;
}
}  // namespace

TEST(WholeFileWin, ReadsWhatIsThereByteForByte)
{
    TempDir dir;
    const std::string bytes("a\r\nb\0c\xff\n", 8);
    const fs::path file = dir / L"\u8a2d\u5b9a.ini";
    writeBytes(file, bytes);
    std::string read = "old";
    EXPECT_EQ(readFileBytes(file, read), ReadStatus::Ok);
    EXPECT_EQ(read, bytes);
    writeBytes(file, "");
    EXPECT_EQ(readFileBytes(file, read), ReadStatus::Ok);
    EXPECT_EQ(read, "");
}

TEST(WholeFileWin, MissingAndUnreadablePaths)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    const struct {
        fs::path path;
        ReadStatus status;
        int cause;  // when Unreadable
    } cases[] = {
        {dir / "missing.ini", ReadStatus::Missing, 0},
        {dir / "no" / "such" / "folder.ini", ReadStatus::Missing, 0},
        {dir / "folder", ReadStatus::Unreadable, kNotRegularFile},
        {L"NUL", ReadStatus::Unreadable, kNotRegularFile},
    };
    for (const auto &c : cases) {
        std::string bytes = "old";
        int cause = 0;
        EXPECT_EQ(readFileBytes(c.path, bytes, &cause), c.status) << c.path;
        EXPECT_EQ(bytes, "") << c.path;
        if (c.status == ReadStatus::Unreadable) {
            EXPECT_EQ(cause, c.cause) << c.path;
        }
    }
}

TEST(WholeFileWin, ReplaceWritesNewAndExistingFilesLeavingNoTemporaryFile)
{
    TempDir dir;
    const fs::path file = dir / "Quillmark.ini";
    replaceFileAtomically(file, "first");
    EXPECT_EQ(readBytes(file), "first");
    // An existing file keeps its attributes.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN);
    replaceFileAtomically(file, std::string(100000, 'x'));
    EXPECT_EQ(readBytes(file), std::string(100000, 'x'));
    EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::wstring>{L"Quillmark.ini"});

    // Missing folders: made when asked for, otherwise the write fails.
    const fs::path deep = dir / L"\u30e6\u30fc\u30b6" / "Quillmk" / "Quillmark.ini";
    EXPECT_EQ(failureOf([&] { replaceFileAtomically(deep, "x"); }), ERROR_PATH_NOT_FOUND);
    replaceFileAtomically(deep, "made", 0666, true);
    EXPECT_EQ(readBytes(deep), "made");
}

TEST(WholeFileWin, RefusedWritesLeaveTheFileAsItWas)
{
    TempDir dir;
    const fs::path file = dir / "Quillmark.ini";
    writeBytes(file, "old");

    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(failureOf([&] { replaceFileAtomically(file, "new"); }), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readBytes(file), "old");
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Held open by a program that lets no one delete or rename it.
    {
        const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_NE(failureOf([&] { replaceFileAtomically(file, "new"); }), 0);
        CloseHandle(held);
    }
    EXPECT_EQ(readBytes(file), "old");

    // A folder where the file should be.
    fs::create_directory(dir / "folder");
    EXPECT_EQ(failureOf([&] { replaceFileAtomically(dir / "folder", "new"); }), kNotRegularFile);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::wstring>{L"Quillmark.ini", L"folder"}));
}

// A ReplaceFileW that fails half way cannot be brought about at will, so what each of its errors
// says it left is laid out on real files and settled: where the old file is gone from its name,
// the new content takes that name, or stays whole under its own when the name cannot be had;
// where the old file kept its name, both files stay as they are and the error is told.
TEST(WholeFileWin, AHalfFailedReplaceNeverLosesTheNewContent)
{
    enum Left { BothKept, OldRemoved, OldMovedAside, OldRemovedNameTaken };
    const struct {
        DWORD error;
        Left left;  // what ReplaceFileW left, as that error says
    } cases[] = {
        {ERROR_UNABLE_TO_MOVE_REPLACEMENT, OldRemoved},
        {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, OldMovedAside},
        {ERROR_UNABLE_TO_MOVE_REPLACEMENT, OldRemovedNameTaken},
        {ERROR_UNABLE_TO_REMOVE_REPLACED, BothKept},
        {ERROR_ACCESS_DENIED, BothKept},
        {ERROR_SHARING_VIOLATION, BothKept},
        {ERROR_INVALID_PARAMETER, BothKept},
        {ERROR_DISK_FULL, BothKept},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("error " + std::to_string(c.error) + ", case " + std::to_string(c.left));
        TempDir dir;
        const fs::path target = dir / "Quillmark.ini";
        const fs::path replacement = dir / ".Quillmark.ini.new";
        writeBytes(replacement, "new");
        if (c.left == BothKept)
            writeBytes(target, "old");
        if (c.left == OldMovedAside)
            writeBytes(dir / "Quillmark.ini.aside", "old");
        if (c.left == OldRemovedNameTaken) {
            ASSERT_TRUE(fs::create_directory(target));
        }

        const ReplaceOutcome outcome = finishFailedReplace(c.error, replacement, target);
        switch (c.left) {
        case BothKept:
            EXPECT_EQ(outcome.error, c.error);
            EXPECT_FALSE(outcome.replacementKept) << "the caller removes the replacement";
            EXPECT_EQ(readBytes(target), "old");
            EXPECT_EQ(readBytes(replacement), "new");
            break;
        case OldRemoved:
        case OldMovedAside:
            EXPECT_EQ(outcome.error, 0u);
            EXPECT_EQ(readBytes(target), "new");
            EXPECT_FALSE(fs::exists(replacement));
            break;
        case OldRemovedNameTaken:
            EXPECT_NE(outcome.error, 0u);
            EXPECT_TRUE(outcome.replacementKept);
            EXPECT_EQ(readBytes(replacement), "new") << "the only copy stays";
            EXPECT_TRUE(fs::is_directory(target));
            break;
        }
    }
}

TEST(WholeFileWin, ASymbolicLinkIsFollowed)
{
    TempDir dir;
    const fs::path target = dir / "target.ini";
    const fs::path link = dir / "link.ini";
    writeBytes(target, "old");
    // Wine's CreateSymbolicLinkW reports success without making a link.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
        GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this system makes no symbolic links";
    replaceFileAtomically(link, "new");
    EXPECT_EQ(readBytes(target), "new");
    EXPECT_TRUE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}
