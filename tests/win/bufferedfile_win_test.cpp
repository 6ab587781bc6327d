// Files written front to back and read back on Windows, on real temporary files.
#include "WinTestFiles.h"

#include "os/BufferedFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qm::platform;
using namespace qm::wintest;
namespace fs = std::filesystem;

namespace {
// Records of many lengths, together several times the buffer.
std::vector<std::string> someRecords()
{
    std::vector<std::string> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(std::string(std::size_t(i % 211), char('a' + i % 26)) + "\xe4\xb8\x80," + std::to_string(i));
    return records;
}

int scratchFilesOfThisProcess()
{
    wchar_t temp[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, temp);
    const std::wstring prefix = L"quillmark-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    int count = 0;
    for (const auto &entry : fs::directory_iterator(std::wstring(temp, n)))
        count += entry.path().filename().wstring().starts_with(prefix);
    return count;
}
}  // namespace

// A scratch file reads back record by record what was written, across the buffer's edges, and
// is gone once closed; a named file holds every byte after close().
TEST(BufferedFileWin, WhatIsWrittenReadsBackWhole)
{
    const std::vector<std::string> records = someRecords();
    {
        BufferedFile scratch = BufferedFile::scratch();
        EXPECT_EQ(scratchFilesOfThisProcess(), 1);
        std::string all;
        for (const std::string &r : records) {
            scratch.write(r);
            all += r;
        }
        ASSERT_GT(all.size(), std::size_t(1) << 18);
        scratch.rewind();
        for (const std::string &r : records) {
            std::string back(r.size(), '\0');
            ASSERT_TRUE(scratch.read(back.data(), back.size()));
            ASSERT_EQ(back, r);
        }
        char more;
        EXPECT_FALSE(scratch.read(&more, 1));
        scratch.close();

        TempDir dir;
        const fs::path file = dir / L"\u4e00\u89a7.csv";
        writeBytes(file, std::string(std::size_t(1) << 20, 'x'));  // emptied first
        BufferedFile out = BufferedFile::create(file);
        out.write(all);
        out.close();
        EXPECT_EQ(readBytes(file), all);
    }
    EXPECT_EQ(scratchFilesOfThisProcess(), 0);
}

// A file that cannot be made fails with the system's cause, naming it.
TEST(BufferedFileWin, AFileThatCannotBeMadeNamesItsCause)
{
    TempDir dir;
    ASSERT_TRUE(fs::create_directory(dir / L"folder"));
    expectWriteFailures([](const fs::path &file) { BufferedFile::create(file); },
                        {{dir / L"missing" / L"x.csv", ERROR_PATH_NOT_FOUND}, {dir / L"folder", ERROR_ACCESS_DENIED}});
}
