// Quillmark — one INI ("profile") file; its text follows the rules of ProfileText.h.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::platform {

// One profile file, created per operation like the platform's INI-file object. Files in UTF-8;
// on Windows also the files of earlier versions, in the ANSI code page (AnsiText.h). Reads load the
// file once (creating the object does not touch the disk); each write replaces the file
// atomically on its own, whether it sets one key or several.
class ProfileFile {
public:
    // With `createFolder`, a write first creates the file's missing folders (a per-user file).
    explicit ProfileFile(std::filesystem::path file, bool createFolder = false);

    const std::filesystem::path &path() const { return m_path; }

    // nullopt when the file, section or key is missing or the file cannot be read. Never throws
    // for a bad file.
    std::optional<std::u16string> readString(std::u16string_view section,
                                             std::u16string_view key);

    // Sets one key, adding the key, the section or the file when missing, and keeps every other
    // line byte for byte. Throws FileError (std::runtime_error) naming the file when the file
    // cannot be read or replaced; the file is then unchanged.
    void writeString(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);

    struct Setting {
        std::u16string_view key;
        std::u16string_view value;
    };
    // Sets several keys of one section, in order, as one read and one replace of the file: either
    // every key changes or, when it throws (as writeString does), none does.
    void writeStrings(std::u16string_view section, std::span<const Setting> values);

private:
    bool load(int *reason = nullptr);

    std::filesystem::path m_path;
    bool m_createFolder = false;
    std::string m_bytes;  // UTF-8
    bool m_loaded = false;
    bool m_ansi = false;  // the file on disk is in the ANSI code page
};

}  // namespace qm::platform
