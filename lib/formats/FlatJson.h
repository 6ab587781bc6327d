// Quillmark — one JSON object of plain values read by hand, for JSON Lines of a million lines
// read back: QJsonDocument took four times the time of the rest of the reading.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::platform {

struct FlatJsonValue {
    enum class Type { String, Number, True, False, Null };
    Type type = Type::Null;
    std::string text;  // a string's UTF-8 (escapes undone), a number's JSON text
};

using FlatJsonObject = std::vector<std::pair<std::string, FlatJsonValue>>;

// Reads `text` as one JSON object (RFC 8259) whose values are strings, numbers, true, false or
// null, with white space around its tokens, into `out`, in the object's order. Nothing nested:
// an array or an object as a value is refused. Gives the byte offset of the first fault, if any.
std::optional<std::size_t> parseFlatJsonObject(std::string_view text, FlatJsonObject &out);

// The value of `key` in `object` (its first), or null.
const FlatJsonValue *flatJsonField(const FlatJsonObject &object, std::string_view key);

}  // namespace qm::platform
