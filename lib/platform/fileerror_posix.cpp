// Quillmark — the platform error's texts: strerror, and strerror_l with a Japanese locale.
#include "platform/FileError.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace qm::platform {

namespace {
const char *opText(FileOp op)
{
    switch (op) {
    case FileOp::Read:
        return "Cannot read";
    case FileOp::Write:
        return "Cannot write";
    case FileOp::ReadFolder:
        return "Cannot read folder";
    case FileOp::CreateFolder:
        return "Cannot create folder";
    case FileOp::Start:
        return "Cannot start";
    }
    return "Cannot use";
}

std::string describe(FileOp op, const std::filesystem::path &file, int cause,
                     const std::string &subject)
{
    std::string text = opText(op);
    if (!subject.empty())
        text += " \"" + subject + "\" in";
    return text + " \"" + file.string() + "\": " + causeText(cause);
}

// True when the UTF-8 text holds kana or kanji (U+3040 to U+9FFF: lead bytes E3 to E9).
bool looksJapanese(const std::string &text)
{
    for (const unsigned char c : text)
        if (c >= 0xE3 && c <= 0xE9)
            return true;
    return false;
}
}  // namespace

FileError::FileError(FileOp op, std::filesystem::path file, int cause, std::string subject)
    : std::runtime_error(describe(op, file, cause, subject)), m_op(op), m_file(std::move(file)),
      m_cause(cause), m_subject(std::move(subject))
{
}

std::string FileError::reason() const
{
    return causeText(m_cause);
}

std::string causeText(int cause)
{
    switch (cause) {
    case kNotRegularFile:
        return "not a regular file";
    case kUnstorableText:
        return "the text cannot be stored in the file";
    case kNoSuchDrive:
        return "no such drive";
    default:
        return std::strerror(cause);
    }
}

std::optional<std::string> japaneseSystemMessage(int errnum)
{
    if (errnum <= 0)
        return std::nullopt;
    static const locale_t japanese = [] {
        for (const char *name : {"ja_JP.UTF-8", "ja_JP.utf8"}) {
            if (const locale_t loc = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, name, nullptr))
                return loc;
        }
        return locale_t{};
    }();
    if (!japanese)
        return std::nullopt;
    // Without the C library's Japanese messages (or with LANGUAGE naming another language)
    // strerror_l gives a text that is not Japanese.
    std::string text = strerror_l(errnum, japanese);
    if (!looksJapanese(text))
        return std::nullopt;
    return text;
}

}  // namespace qm::platform
