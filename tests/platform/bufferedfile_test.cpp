// Quillmark tests — files written front to back and read back, on real temporary files.
#include "TestFiles.h"

#include "os/BufferedFile.h"
#include "os/FileError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace qm::platform {
namespace {

// A scratch file reads back what was written, in pieces that cross the buffer's edges, and ends
// where the writing ended; a named file holds every byte once closed, its old content gone.
TEST(BufferedFile, WhatIsWrittenReadsBackWhole)
{
    std::string all;
    BufferedFile scratch = BufferedFile::scratch();
    for (int i = 0; i < 3000; ++i) {
        const std::string record = std::string(std::size_t(i % 211), char('a' + i % 26)) + "," + std::to_string(i);
        scratch.write(record);
        all += record;
    }
    ASSERT_GT(all.size(), std::size_t(1) << 18);
    scratch.rewind();
    std::string back;
    for (std::size_t piece = 1; back.size() < all.size(); piece = piece * 3 % 100003) {
        std::string part(std::min(piece, all.size() - back.size()), '\0');
        ASSERT_TRUE(scratch.read(part.data(), part.size()));
        back += part;
    }
    EXPECT_EQ(back, all);
    char more;
    EXPECT_FALSE(scratch.read(&more, 1));
    scratch.close();

    test::TempDir dir;
    const std::filesystem::path file = dir / "list.csv";
    test::writeAll(file, std::string(std::size_t(1) << 20, 'x'));
    BufferedFile out = BufferedFile::create(file);
    out.write(all);
    out.close();
    EXPECT_EQ(test::readAll(file), all);
}

// A file that cannot be made, and a disk that fills up: the system's cause, naming the file,
// from the write that hits it or at the latest from close().
TEST(BufferedFile, FailuresNameTheFileAndTheSystemsCause)
{
    test::TempDir dir;
    try {
        BufferedFile::create(dir / "missing" / "x.csv");
        ADD_FAILURE() << "a file was made in a missing folder";
    } catch (const FileError &e) {
        EXPECT_EQ(e.op(), FileOp::Write);
        EXPECT_EQ(e.file(), dir / "missing" / "x.csv");
        EXPECT_EQ(e.cause(), ENOENT);
    }

    const std::filesystem::path file = dir / "full.csv";
    const test::FileSizeLimit full(100000);
    BufferedFile out = BufferedFile::create(file);
    try {
        for (int i = 0; i < 100; ++i)
            out.write(std::string(4096, 'x'));
        out.close();
        ADD_FAILURE() << "400 KB went into a file that takes 100 KB";
    } catch (const FileError &e) {
        EXPECT_EQ(e.op(), FileOp::Write);
        EXPECT_EQ(e.file(), file);
        EXPECT_EQ(e.cause(), EFBIG);
    }
}

}  // namespace
}  // namespace qm::platform
