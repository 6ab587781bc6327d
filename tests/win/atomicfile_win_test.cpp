// A file put in place of its target whole on Windows, on real temporary files.
#include "WinTestFiles.h"

#include "os/AtomicFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

using namespace qm::platform;
using namespace qm::wintest;
namespace fs = std::filesystem;

namespace {
int entriesIn(const fs::path &dir)
{
    return int(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The same folder, whatever form its path takes ("\\?\" or not).
bool sameFolder(const fs::path &a, const fs::path &b)
{
    const auto plain = [](const fs::path &p) {
        std::wstring text = p.native();
        if (text.starts_with(L"\\\\?\\"))
            text.erase(0, 4);
        return text;
    };
    return _wcsicmp(plain(a).c_str(), plain(b).c_str()) == 0;
}

// The entries of a folder at any length (a "\\?\" path), by the system's own listing.
int entriesInLong(const std::wstring &folder)
{
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return -1;
    int n = 0;
    do {
        const std::wstring_view name = found.cFileName;
        n += name != L"." && name != L"..";
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return n;
}

DWORD attributesOf(const fs::path &file)
{
    return GetFileAttributesW(file.c_str());
}

// Standard output led to `handle` for as long as it lives.
class StandardOutputTo {
public:
    explicit StandardOutputTo(HANDLE handle) : m_saved(GetStdHandle(STD_OUTPUT_HANDLE))
    {
        SetStdHandle(STD_OUTPUT_HANDLE, handle);
    }
    ~StandardOutputTo() { SetStdHandle(STD_OUTPUT_HANDLE, m_saved); }
    StandardOutputTo(const StandardOutputTo &) = delete;
    StandardOutputTo &operator=(const StandardOutputTo &) = delete;

private:
    HANDLE m_saved;
};
}  // namespace

// The file is filled by name, as the workbook writer and the C library do (an emptying open), in a
// private folder beside the target, and replaces the target only on commit, keeping its hidden
// attribute; afterwards the folder holds the target alone.
TEST(AtomicFileWin, CommitReplacesTheTargetAndLeavesNoOtherFile)
{
    TempDir dir;
    const fs::path folder = dir / L"\u68da\u5378";
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path target = folder / L"\u4e00\u89a7.xlsx";
    writeBytes(target, "the last good list");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
    {
        AtomicFile file(target);
        EXPECT_EQ(file.target(), target);
        EXPECT_TRUE(sameFolder(file.path().parent_path(), file.scratchFolder()));
        EXPECT_TRUE(sameFolder(file.scratchFolder().parent_path(), folder));
        EXPECT_EQ(file.path().filename(), target.filename());
        writeBytes(file.path(), "a new list");
        EXPECT_EQ(readBytes(file.path()), "a new list");
        EXPECT_EQ(readBytes(target), "the last good list");
        EXPECT_EQ(entriesIn(folder), 2);
        file.commit();
        EXPECT_EQ(entriesIn(folder), 1) << "the private folder stays after the commit";
    }
    EXPECT_EQ(readBytes(target), "a new list");
    EXPECT_TRUE(attributesOf(target) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(entriesIn(folder), 1);

    const fs::path fresh = folder / L"new.csv";
    {
        AtomicFile file(fresh);
        writeBytes(file.path(), "x");
        file.commit();
    }
    EXPECT_EQ(readBytes(fresh), "x");
    EXPECT_FALSE(attributesOf(fresh) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(entriesIn(folder), 2);
}

// A stopped or failed write: the file and its private folder go, the target stays as it was.
TEST(AtomicFileWin, AnUncommittedFileIsRemoved)
{
    TempDir dir;
    const fs::path target = dir / L"list.xlsx";
    writeBytes(target, "old");
    {
        AtomicFile file(target);
        writeBytes(file.path(), "half");
        EXPECT_EQ(entriesIn(dir.path()), 2);
    }
    EXPECT_EQ(readBytes(target), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1);
    {
        AtomicFile file(dir / L"never.csv");  // not even written
    }
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

// Targets that are not replaced fail when the file is made, before anything is written, naming
// the target: a folder, devices (in any folder, as the system opens those names), a read-only
// file. Nothing is left or changed.
TEST(AtomicFileWin, TargetsThatAreNotReplacedFailNamingTheTarget)
{
    TempDir dir;
    ASSERT_TRUE(fs::create_directory(dir / L"taken.xlsx"));
    writeBytes(dir / L"kept.csv", "kept");
    ASSERT_TRUE(SetFileAttributesW((dir / L"kept.csv").c_str(), FILE_ATTRIBUTE_READONLY));
    writeBytes(dir / L"plain.txt", "plain");
    expectWriteFailures([](const fs::path &target) { AtomicFile file(target); },
                        {{dir / L"no such folder" / L"x.xlsx", ERROR_PATH_NOT_FOUND},
                         {dir / L"plain.txt" / L"x.xlsx", ERROR_PATH_NOT_FOUND},
                         {dir / L"taken.xlsx", kNotRegularFile},
                         {dir.path(), kNotRegularFile},
                         {L"NUL", kNotRegularFile},
                         {dir / L"NUL", kNotRegularFile},
                         {dir / L"con", kNotRegularFile},
                         {dir / L"COM1", kNotRegularFile},
                         {L"\\\\.\\NUL", kNotRegularFile},
                         {L"C:\\", kNotRegularFile},
                         {dir / L"kept.csv", ERROR_ACCESS_DENIED}});
    EXPECT_EQ(readBytes(dir / L"kept.csv"), "kept");
    EXPECT_TRUE(attributesOf(dir / L"kept.csv") & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(fs::is_directory(dir / L"taken.xlsx"));
    EXPECT_TRUE(fs::is_empty(dir / L"taken.xlsx"));
    EXPECT_EQ(entriesIn(dir.path()), 3);
}

// Asked to, a read-only target is replaced; the new file is read-only as the old one was.
TEST(AtomicFileWin, AReadOnlyTargetIsReplacedWhenAskedTo)
{
    TempDir dir;
    const fs::path target = dir / L"kept.csv";
    writeBytes(target, "kept");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    {
        AtomicFile file(target, true);
        writeBytes(file.path(), "new");
        EXPECT_TRUE(attributesOf(target) & FILE_ATTRIBUTE_READONLY) << "changed before the commit";
        file.commit();
    }
    EXPECT_EQ(readBytes(target), "new");
    EXPECT_EQ(attributesOf(target) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

// A target made read-only during the write is not replaced: the commit fails as the start would
// have, the old file stays, nothing else does.
TEST(AtomicFileWin, ATargetMadeReadOnlyMeanwhileIsNotReplaced)
{
    TempDir dir;
    const fs::path target = dir / L"list.csv";
    writeBytes(target, "old");
    {
        AtomicFile file(target);
        writeBytes(file.path(), "new");
        ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        expectWriteFailures([&](const fs::path &) { file.commit(); }, {{target, ERROR_ACCESS_DENIED}});
    }
    EXPECT_EQ(readBytes(target), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

// A writer that removes the file and makes a new one of that name in the private folder: what
// would be put in place is not the file that was held, and the commit refuses it.
TEST(AtomicFileWin, AFileSwappedInThePrivateFolderIsNotPutInPlace)
{
    TempDir dir;
    const fs::path target = dir / L"list.csv";
    writeBytes(target, "old");
    {
        AtomicFile file(target);
        ASSERT_TRUE(MoveFileW(file.path().c_str(), (file.path().native() + L".old").c_str()));
        writeBytes(file.path(), "someone else's");
        expectWriteFailures([&](const fs::path &) { file.commit(); }, {{target, kReplacedMeanwhile}});
    }
    EXPECT_EQ(readBytes(target), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

// A link as target is replaced by the file; what it led to stays as it was.
TEST(AtomicFileWin, ALinkAsTargetIsReplacedAndItsTargetKept)
{
    TempDir dir;
    writeBytes(dir / L"real.csv", "real");
    const fs::path link = dir / L"link.csv";
    if (!CreateSymbolicLinkW(link.c_str(), (dir / L"real.csv").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        || !(attributesOf(link) & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system makes no symbolic links (wine)";
    {
        AtomicFile file(link);
        writeBytes(file.path(), "new");
        file.commit();
    }
    EXPECT_FALSE(attributesOf(link) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(readBytes(link), "new");
    EXPECT_EQ(readBytes(dir / L"real.csv"), "real");
}

// A target whose path is longer than MAX_PATH, given as typed (no "\\?\"), is written and put in
// place; path() reaches it for writers that open it by name.
TEST(AtomicFileWin, APathPastMaxPathIsWritten)
{
    TempDir dir;
    std::wstring deep = L"\\\\?\\" + dir.path().wstring();
    for (int i = 0; i < 4; ++i) {
        deep += L"\\" + std::wstring(60, wchar_t(L'a' + i));
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    const fs::path folder = fs::path(deep.substr(4));
    const fs::path target = folder / L"\u4e00\u89a7.csv";
    ASSERT_GT(target.native().size(), std::size_t(MAX_PATH));
    writeBytes(L"\\\\?\\" + target.native(), "old");
    {
        AtomicFile file(target);
        writeBytes(file.path(), "past MAX_PATH");
        EXPECT_EQ(readBytes(file.path()), "past MAX_PATH");
        file.commit();
    }
    EXPECT_EQ(readBytes(L"\\\\?\\" + target.native()), "past MAX_PATH");
    EXPECT_EQ(entriesInLong(deep), 1);
    // The C++ library cannot remove folders this deep.
    EXPECT_TRUE(DeleteFileW((L"\\\\?\\" + target.native()).c_str()));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(RemoveDirectoryW(deep.c_str())) << GetLastError();
        deep.resize(deep.rfind(L'\\'));
    }
}

// While the file is pending, nobody can move or remove its private folder, nor the target's
// folder: the rename at the end lands where the write began.
TEST(AtomicFileWin, ThePrivateFolderAndTheTargetsFolderCannotBeMovedMeanwhile)
{
    TempDir dir;
    const fs::path folder = dir / L"out";
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path target = folder / L"list.csv";
    {
        AtomicFile file(target);
        writeBytes(file.path(), "new");
        const fs::path privateFolder = file.scratchFolder();
        EXPECT_FALSE(MoveFileW(privateFolder.c_str(), (dir / L"moved").c_str()));
        EXPECT_FALSE(RemoveDirectoryW(privateFolder.c_str()));
        EXPECT_FALSE(MoveFileW(folder.c_str(), (dir / L"out2").c_str()));
        EXPECT_TRUE(fs::is_directory(privateFolder));
        file.commit();
    }
    EXPECT_EQ(readBytes(target), "new");
    EXPECT_FALSE(fs::exists(dir / L"moved"));
    EXPECT_EQ(entriesIn(folder), 1);
    EXPECT_TRUE(MoveFileW(folder.c_str(), (dir / L"out2").c_str())) << "still held after the end";
}

// A scratch file lives in the private folder, reads back what was written, and is gone once
// closed; one still open at the commit keeps the private folder until it is closed.
TEST(AtomicFileWin, ScratchFilesGoWhenClosed)
{
    TempDir dir;
    const fs::path target = dir / L"list.csv";
    fs::path privateFolder;
    {
        AtomicFile file(target);
        privateFolder = file.scratchFolder();
        {
            BufferedFile scratch = file.scratch();
            EXPECT_EQ(entriesIn(privateFolder), 2);
            scratch.write("spooled rows");
            scratch.rewind();
            char back[12];
            ASSERT_TRUE(scratch.read(back, sizeof back));
            EXPECT_EQ(std::string(back, sizeof back), "spooled rows");
            scratch.close();
            EXPECT_EQ(entriesIn(privateFolder), 1);
        }
        BufferedFile open = file.scratch();  // closed before the file's end, as the export's spool is
        open.write("x");
        writeBytes(file.path(), "done");
        file.commit();
        EXPECT_EQ(readBytes(target), "done");
        EXPECT_TRUE(fs::is_directory(privateFolder));
    }
    EXPECT_FALSE(fs::exists(privateFolder));
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

// A file only copied out: made in the given folder (in a private folder there), copied to
// standard output byte for byte, nothing left afterwards; a closed pipe is an error naming "-".
TEST(AtomicFileWin, AnUnplacedFileIsCopiedToStandardOutput)
{
    TempDir dir;
    const std::string bytes = std::string("PK\x03\x04\r\n\x1a\0", 8) + std::string(200000, '\n');
    {
        AtomicFile file(AtomicFile::Unplaced{}, dir.path());
        EXPECT_TRUE(sameFolder(file.path().parent_path().parent_path(), dir.path()));
        writeBytes(file.path(), bytes);

        const fs::path copy = dir / L"copy.bin";
        const HANDLE out = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        {
            const StandardOutputTo redirected(out);
            file.copyToStandardOutput();
        }
        CloseHandle(out);
        EXPECT_EQ(readBytes(copy), bytes);
        ASSERT_TRUE(DeleteFileW(copy.c_str()));

        HANDLE readEnd = nullptr, writeEnd = nullptr;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
        CloseHandle(readEnd);
        try {
            const StandardOutputTo redirected(writeEnd);
            file.copyToStandardOutput();
            ADD_FAILURE() << "copied into a pipe nobody reads";
        } catch (const FileError &e) {
            EXPECT_EQ(e.op(), FileOp::Write);
            EXPECT_EQ(e.file(), fs::path(L"-"));
            EXPECT_TRUE(e.cause() == ERROR_NO_DATA || e.cause() == ERROR_BROKEN_PIPE) << e.what();
        }
        CloseHandle(writeEnd);
    }
    EXPECT_EQ(entriesIn(dir.path()), 0);
}
