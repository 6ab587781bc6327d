// Quillmark — the one error of the platform layer: an operation on a file or folder that failed.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm::platform {

// What was being done when it failed.
enum class FileOp {
    Read,          // reading a file
    Write,         // writing (replacing) a file
    ReadFolder,    // listing a folder
    CreateFolder,  // making a folder
    Start,         // starting a program
    WriteKey,      // writing a value under a registry key (Windows)
    HandOver,      // handing the results to a running program (Excel over COM on Windows)
};

// Causes that are not system error numbers (those are positive).
enum FileFailure : int {
    kNotRegularFile = -1,  // a device, FIFO or socket where a file was expected
    kUnstorableText = -2,  // a name or text the file cannot carry (a line break, U+0000, ...)
    kNoSuchDrive = -3,     // the folder is not on any drive of this machine
    kWorkbookFailed = -4,  // the workbook library refused to build or write the workbook
    kIncompleteFile = -5,  // the written file does not read back whole (a full disk, say)
    kLibraryMissing = -6,  // a library the workbook needs is not installed or lacks a function
    kNoAnswer = -7,        // the file system did not answer in time (a share's server is gone)
    kNoHomeFolder = -8,    // the user has no home folder (no HOME, none in the user database)
    kNotPrivate = -9,      // a folder of the user's own is another's, a link, or open to others
    kReplacedMeanwhile = -10,  // the name was given to another file while this one was written
    kNoSpreadsheetProgram = -11,  // neither Excel nor a program for .xlsx files is installed
    kProgramBusy = -12,    // the program stayed busy (a cell being edited, a dialog open) and refused
};

// A failed operation: what (op), on which file or folder, and why (the system's error number:
// errno on POSIX, a Windows error code (GetLastError) on Windows; or one of FileFailure). `subject` names the item within the file when there is one (a registry value).
// what() is an English text for developers; people are shown lib's Japanese rendering.
class FileError : public std::runtime_error {
public:
    FileError(FileOp op, std::filesystem::path file, int cause, std::string subject = {});

    FileOp op() const { return m_op; }
    const std::filesystem::path &file() const { return m_file; }
    int cause() const { return m_cause; }
    const std::string &subject() const { return m_subject; }
    // The cause alone, in English ("Permission denied").
    std::string reason() const;

private:
    FileOp m_op;
    std::filesystem::path m_file;
    int m_cause;
    std::string m_subject;
};

// The cause in English: the system's text for an error number, our own words for a FileFailure.
std::string causeText(int cause);

// The system's English text for an error number (strerror on POSIX, the system message table on
// Windows), in UTF-8.
std::string systemErrorText(int errnum);

// The system's error number for memory that ran out (ENOMEM; ERROR_NOT_ENOUGH_MEMORY on Windows).
int outOfMemoryError();

// The errno value for the same failure as a system error number, for texts kept by errno value:
// the number itself on POSIX, the nearest errno value of a Windows error code on Windows; 0 when
// there is none.
int errnoOfSystemError(int errnum);

// The system's own Japanese text for an error number, in UTF-8, when this machine has one (on
// POSIX its ja_JP locale and the C library's translations, on Windows the Japanese system
// messages); nullopt otherwise.
std::optional<std::string> japaneseSystemMessage(int errnum);

}  // namespace qm::platform
