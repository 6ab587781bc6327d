// Quillmark — text to integer as the settings file and the export read numbers.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

// Reads a 32-bit integer: leading spaces, an optional sign, then decimal digits, or hexadecimal
// digits after "$" or "0x"/"0X" (hex up to FFFFFFFF, taken as two's complement). Nothing may
// follow the digits. Returns nullopt for anything else, including empty text and overflow.
std::optional<std::int32_t> parseInt32(const QString &text);

}  // namespace qm
