// The texts of Windows error codes, and a FileError on a path outside the ANSI code page.
#include "os/FileError.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>

using namespace qm::platform;

TEST(FileErrorWin, SystemCodesReadAsTheSystemsEnglishText)
{
    const struct {
        int code;
        const char *words;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "file"},
        {ERROR_ACCESS_DENIED, "denied"},
        {ERROR_DISK_FULL, "disk"},
    };
    for (const auto &c : cases) {
        const std::string text = causeText(c.code);
        std::string lower = text;
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(lower.find(c.words), std::string::npos) << c.code << ": " << text;
        EXPECT_NE(text.back(), '\n') << c.code;
        EXPECT_NE(text.back(), '.') << c.code;
    }
    // Our own causes keep our own words, and a code with no message still says which it was.
    EXPECT_EQ(causeText(kNotRegularFile), "not a regular file");
    EXPECT_EQ(causeText(0x3FFFFFF0), "system error " + std::to_string(0x3FFFFFF0));
}

TEST(FileErrorWin, JapaneseTextOnlyWhenTheSystemHasOne)
{
    EXPECT_FALSE(japaneseSystemMessage(0));
    EXPECT_FALSE(japaneseSystemMessage(kUnstorableText));
    EXPECT_FALSE(japaneseSystemMessage(0x3FFFFFF0));
    // Whether the Japanese message table is installed depends on the system; when it gives a
    // text, it is Japanese and has no line end.
    if (const auto text = japaneseSystemMessage(ERROR_ACCESS_DENIED)) {
        EXPECT_EQ(text->find('\n'), std::string::npos);
        EXPECT_NE(*text, causeText(ERROR_ACCESS_DENIED));
    }
}

TEST(FileErrorWin, MessageNamesAJapanesePathInUtf8)
{
    const std::filesystem::path file(L"C:\\\u8a2d\u5b9a\\Quillmark.ini");
    const FileError error(FileOp::Write, file, ERROR_ACCESS_DENIED, "FldrStr");
    const std::string what = error.what();
    EXPECT_NE(what.find("C:\\\xE8\xA8\xAD\xE5\xAE\x9A\\Quillmark.ini"), std::string::npos) << what;
    EXPECT_NE(what.find("\"FldrStr\""), std::string::npos) << what;
    EXPECT_EQ(error.file(), file);
}

TEST(FileErrorWin, WindowsCodesMapToTheErrnoOfTheSameFailure)
{
    const struct {
        int code;
        int errnum;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},   {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},    {ERROR_SHARING_VIOLATION, EBUSY},
        {ERROR_DISK_FULL, ENOSPC},        {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_WRITE_PROTECT, EROFS},     {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_NOT_SAME_DEVICE, EXDEV},   {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_ALREADY_EXISTS, EEXIST},   {ERROR_NOT_READY, ENODEV},
        // Numbers that are errno values of something else, and codes without an errno.
        {ERROR_INVALID_HANDLE, 0},        {ERROR_CHILD_MUST_BE_VOLATILE, 0},
        {0x3FFFFFF0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errnoOfSystemError(c.code), c.errnum) << c.code;
    // What the workbook writer reports when memory runs out reads as that, not as a code of
    // another failure that shares ENOMEM's number.
    EXPECT_EQ(errnoOfSystemError(outOfMemoryError()), ENOMEM);
}
