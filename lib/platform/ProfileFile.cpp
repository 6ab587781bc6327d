// Quillmark — INI files read once and replaced atomically on each write.
#include "platform/ProfileFile.h"

#include "platform/FileBytes.h"
#include "platform/ProfileText.h"

#include <stdexcept>
#include <utility>

namespace qm::platform {

ProfileFile::ProfileFile(std::filesystem::path file, bool createFolder)
    : m_path(std::move(file)), m_createFolder(createFolder)
{
}

bool ProfileFile::load(int *reason)
{
    if (!m_loaded)
        m_loaded = readFileBytes(m_path, m_bytes, reason) != ReadStatus::Unreadable;
    return m_loaded;
}

std::optional<std::u16string> ProfileFile::readString(std::u16string_view section,
                                                      std::u16string_view key)
{
    if (!load())
        return std::nullopt;
    return profileValue(m_bytes, section, key);
}

void ProfileFile::writeString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view value)
{
    // Always start from the file as it is now, so a write never undoes someone else's.
    m_loaded = false;
    int reason = 0;
    if (!load(&reason))
        throw FileError(FileOp::Write, m_path, reason);
    std::string updated;
    try {
        updated = profileWithValue(m_bytes, section, key, value);
    } catch (const std::invalid_argument &) {
        throw FileError(FileOp::Write, m_path, kUnstorableText);
    }
    replaceFileAtomically(m_path, updated, 0666, m_createFolder);
    m_bytes = std::move(updated);
}

}  // namespace qm::platform
