// Quillmark — INI files read once and replaced atomically on each write.
#include "stores/ProfileFile.h"

#include "os/AnsiText.h"
#include "os/WholeFile.h"
#include "formats/ProfileText.h"
#include "formats/TextLines.h"

#include <stdexcept>
#include <utility>

namespace qm::platform {

ProfileFile::ProfileFile(std::filesystem::path file, bool createFolder)
    : m_path(std::move(file)), m_createFolder(createFolder)
{
}

bool ProfileFile::load(int *reason)
{
    if (!m_loaded) {
        m_loaded = readFileBytes(m_path, m_bytes, reason) != ReadStatus::Unreadable;
        // A file of an earlier version on Windows, in the ANSI code page: read as its text.
        m_ansi = false;
        if (auto text = ansiFileTextToUtf8(m_bytes)) {
            m_bytes = std::move(*text);
            m_ansi = true;
        }
    }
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
    const Setting one{key, value};
    writeStrings(section, {&one, 1});
}

void ProfileFile::writeStrings(std::u16string_view section, std::span<const Setting> values)
{
    // Always start from the file as it is now, so a write never undoes someone else's.
    m_loaded = false;
    int reason = 0;
    if (!load(&reason))
        throw FileError(FileOp::Write, m_path, reason);
    std::string updated = m_bytes;
    try {
        for (const Setting &kv : values)
            updated = profileWithValue(updated, section, kv.key, kv.value);
    } catch (const std::invalid_argument &) {
        throw FileError(FileOp::Write, m_path, kUnstorableText);
    }
    // A file in the ANSI code page stays in it while every character fits, so that earlier
    // versions still read it; otherwise it becomes UTF-8 with a BOM and nothing is lost.
    std::string onDisk;
    if (m_ansi) {
        if (auto ansi = utf8ToAnsiText(updated))
            onDisk = std::move(*ansi);
        else
            onDisk = std::string(kUtf8Bom) + updated;
    }
    replaceFileAtomically(m_path, m_ansi ? onDisk : updated, 0666, m_createFolder);
    m_bytes = std::move(updated);
}

}  // namespace qm::platform
