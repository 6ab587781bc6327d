// Quillmark — the values of a registry key as the key store and the .reg text hold them.
#pragma once

#include <cstdint>
#include <string>

namespace qm::platform {

enum class ValueType {
    String,        // REG_SZ
    ExpandString,  // REG_EXPAND_SZ, handed out without expanding
    Dword,         // REG_DWORD
    Other,         // any other type (binary, multi-string, qword, ...)
};

struct KeyValue {
    ValueType type = ValueType::String;
    std::u16string text;       // String, ExpandString
    std::uint32_t number = 0;  // Dword
};

}  // namespace qm::platform
