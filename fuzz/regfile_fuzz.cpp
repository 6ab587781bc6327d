// Quillmark — fuzzing the registry-file reader of the key store and the writer's round trip.
#include "FuzzText.h"

#include "formats/RegText.h"
#include "formats/Utf8.h"

#include <map>
#include <optional>

namespace p = qm::platform;
using qm::fuzz::show16;
using qm::fuzz::textField;

namespace {

std::u16string folded(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t &c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return out;
}

bool same(const p::KeyValue &a, const p::KeyValue &b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case p::ValueType::String:
    case p::ValueType::ExpandString:
        return a.text == b.text;
    case p::ValueType::Dword:
        return a.number == b.number;
    case p::ValueType::Other:
        return true;
    }
    return false;
}

// What a reader of the store sees: per key path and value name, the last one in the file.
using Seen = std::map<std::pair<std::u16string, std::u16string>, p::KeyValue>;

Seen seenValues(const std::vector<p::RegTextKey> &keys)
{
    Seen seen;
    for (const p::RegTextKey &key : keys)
        for (const auto &[name, value] : key.values)
            seen[{folded(key.path), folded(name)}] = value;
    return seen;
}

}  // namespace

// The input is the file's bytes, then 0xFF and the parameters separated by 0xFE: key path, value
// name, value text, and a field whose first byte picks the type (modulo 3: string, expandable
// string, number). Neither separator occurs in UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input = qm::fuzz::bytesOf(data, size);
    const std::size_t cut = input.rfind('\xFF');
    const std::string_view file = input.substr(0, cut);

    const std::optional<std::vector<p::RegTextKey>> keys = p::parseRegFileText(file);
    if (keys) {
        for (const p::RegTextKey &key : *keys)
            QM_FUZZ_CHECK(!key.path.empty());
    }
    if (cut == std::string_view::npos)
        return 0;

    std::string_view rest = input.substr(cut + 1);
    std::string field[4];
    for (std::string &f : field) {
        const std::size_t sep = rest.find('\xFE');
        f = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    }
    const std::u16string keyPath = textField(field[0]);
    const std::u16string name = textField(field[1]);
    p::KeyValue value;
    switch (field[3].empty() ? 0 : std::uint8_t(field[3][0]) % 3) {
    case 0:
        value.type = p::ValueType::String;
        value.text = textField(field[2]);
        break;
    case 1:
        value.type = p::ValueType::ExpandString;
        value.text = textField(field[2]);
        break;
    default:
        value.type = p::ValueType::Dword;
        for (const char c : field[2])
            value.number = value.number * 131 + std::uint8_t(c);
        break;
    }

    const std::optional<std::string> written = p::regFileTextWithValue(file, keyPath, name, value);
    if (!keys) {
        QM_FUZZ_CHECK(!written);
        return 0;
    }
    if (!written)
        return 0;  // a path or name no file can hold
    const std::optional<std::vector<p::RegTextKey>> after = p::parseRegFileText(*written);
    QM_FUZZ_CHECK(after.has_value(), show16(keyPath) + " " + show16(name) +
                                         " left a file that does not read:\n" + *written);

    // The value reads back as written; strings end at U+0000 as the registry's do.
    p::KeyValue expected = value;
    if (expected.type != p::ValueType::Dword)
        expected.text = expected.text.substr(0, expected.text.find(u'\0'));
    Seen seenBefore = seenValues(*keys);
    Seen seenAfter = seenValues(*after);
    const std::pair<std::u16string, std::u16string> id{folded(u"HKEY_CURRENT_USER\\" + keyPath),
                                                       folded(name)};
    const auto it = seenAfter.find(id);
    QM_FUZZ_CHECK(it != seenAfter.end() && same(it->second, expected),
                  show16(keyPath) + " " + show16(name) + " = " + show16(value.text) +
                      " did not read back:\n" + *written);

    // Every other value reads as before.
    seenBefore.erase(id);
    seenAfter.erase(id);
    QM_FUZZ_CHECK(seenBefore.size() == seenAfter.size(), "values appeared or vanished:\n" + *written);
    for (const auto &[where, old] : seenBefore) {
        const auto now = seenAfter.find(where);
        QM_FUZZ_CHECK(now != seenAfter.end() && same(now->second, old),
                      show16(where.first) + " " + show16(where.second) + " changed:\n" + *written);
    }
    return 0;
}
