// Quillmark — the platform error and its English texts for developers.
#include "os/FileError.h"

namespace qm::platform {

namespace {
// The phrase that opens the message, worded so that a quoted name can follow it directly.
const char *opText(FileOp op)
{
    switch (op) {
    case FileOp::Read:
        return "cannot read";
    case FileOp::Write:
        return "cannot write";
    case FileOp::ReadFolder:
        return "cannot read folder";
    case FileOp::CreateFolder:
        return "cannot create folder";
    case FileOp::Start:
        return "cannot start";
    case FileOp::WriteKey:
        return "cannot write registry key";
    case FileOp::HandOver:
        return "cannot hand the results to";
    }
    // Reached only by a value that matches no case above, such as a cast integer. The result must
    // not be null, as describe builds a std::string from it.
    return "cannot use";
}

// Read on /a/b with kNotRegularFile gives: cannot read "/a/b": not a regular file. With subject x
// it starts: cannot read "x" in "/a/b".
std::string describe(FileOp op, const std::filesystem::path &file, int cause,
                     const std::string &subject)
{
    std::string text = opText(op);
    if (!subject.empty())
        text += " \"" + subject + "\" in";
    return text + " \"" + file.string() + "\": " + causeText(cause);
}
}  // namespace

// The base class is initialised before the members, so describe still sees file and subject whole;
// only then are they moved from.
FileError::FileError(FileOp op, std::filesystem::path file, int cause, std::string subject)
    : std::runtime_error(describe(op, file, cause, subject)), m_op(op), m_file(std::move(file)),
      m_cause(cause), m_subject(std::move(subject))
{
}

std::string FileError::reason() const
{
    return causeText(m_cause);
}

// Any number without a case here, 0 included, goes to systemErrorText. A new FileFailure therefore
// needs its own case: cause is a plain int, so the compiler cannot point out a missing one.
std::string causeText(int cause)
{
    switch (cause) {
    case kNotRegularFile:
        return "not a regular file";
    case kUnstorableText:
        return "the text cannot be stored in the file";
    case kNoSuchDrive:
        return "no such drive";
    case kWorkbookFailed:
        return "the workbook could not be built";
    case kIncompleteFile:
        return "the written file is incomplete";
    case kLibraryMissing:
        return "a library the workbook needs cannot be loaded";
    case kNoAnswer:
        return "no answer from the file system (a network share whose server cannot be reached?)";
    case kNoHomeFolder:
        return "the user has no home folder (HOME is not set and the user database names none)";
    case kNotPrivate:
        return "the folder is not the user's own private folder";
    case kReplacedMeanwhile:
        return "another file was put under the name while it was being written";
    case kNoSpreadsheetProgram:
        return "neither Excel nor a program for .xlsx files is installed";
    case kProgramBusy:
        return "the program is busy (a cell being edited or a dialog open) and refused the call";
    default:
        return systemErrorText(cause);
    }
}

}  // namespace qm::platform
