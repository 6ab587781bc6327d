// Quillmark — the text of a registry export file (.reg, UTF-8) as the file key store reads and
// writes it, without the file. The store (KeyStore.h) and the tests use it.
#pragma once

#include "formats/RegValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::platform {

// The first line of every file, and the hive that every key path of the file starts with.
inline constexpr std::string_view kRegHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::u16string_view kRegHive = u"HKEY_CURRENT_USER\\";

// The text of a registry export file as the file store reads and writes it, without the file.
struct RegTextKey {
    std::u16string path;  // as written, "HKEY_CURRENT_USER\..."
    std::vector<std::pair<std::u16string, KeyValue>> values;  // in file order; "" is "@"
};

// The keys of the text in file order; nullopt when the text does not follow the syntax (the
// store then reads no key from it).
std::optional<std::vector<RegTextKey>> parseRegFileText(std::string_view bytes);

// The text with one value set under the key path (below HKEY_CURRENT_USER, as openKey takes it),
// every other byte kept. nullopt when the text does not parse, or the path or the name cannot be
// written to a file.
std::optional<std::string> regFileTextWithValue(std::string_view bytes, std::u16string_view keyPath,
                                                std::u16string_view name, const KeyValue &value);

// A key path the file can hold: parts separated by single backslashes, no line breaks.
bool isValidRegKeyPath(std::u16string_view path);
// A value name the file can hold: no line breaks, U+0000 or unpaired surrogates.
bool isValidRegValueName(std::u16string_view name);

}  // namespace qm::platform
