// Quillmark — fuzzing the profile-file reader and the writer's promise that what it writes reads back.
#include "FuzzText.h"

#include "formats/ProfileText.h"
#include "formats/Utf8.h"

#include <optional>
#include <stdexcept>

namespace p = qm::platform;
using qm::fuzz::show16;
using qm::fuzz::textField;

namespace {

// Names as matched: UTF-8 with ASCII letters folded.
std::string folded(std::u16string_view name)
{
    std::string s = p::utf16ToUtf8(name);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool blank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

bool lineText(std::u16string_view s)
{
    return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) == std::u16string_view::npos;
}

// What the writer refuses, by its own description.
bool refused(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    auto badName = [](std::u16string_view s) {
        return s.empty() || blank(s.front()) || blank(s.back()) || !lineText(s);
    };
    return badName(section) || badName(key) || !lineText(value) ||
           key.find(u'=') != std::u16string_view::npos || key.front() == u'[';
}

}  // namespace

// The input is the file's bytes, then 0xFF and the parameters separated by 0xFE: section, key,
// value, another section and key. Neither byte occurs in UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input = qm::fuzz::bytesOf(data, size);
    const std::size_t cut = input.rfind('\xFF');
    const std::string_view file = input.substr(0, cut);
    std::u16string field[5];
    if (cut != std::string_view::npos) {
        std::string_view rest = input.substr(cut + 1);
        for (std::u16string &f : field) {
            const std::size_t sep = rest.find('\xFE');
            f = textField(rest.substr(0, sep));
            rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
        }
    }
    const std::u16string &section = field[0], &key = field[1], &value = field[2];
    const std::u16string &otherSection = field[3], &otherKey = field[4];

    // Reading: never more than the limit, never half a character, and the text is in the file.
    const std::optional<std::u16string> before = p::profileValue(file, otherSection, otherKey);
    if (before) {
        QM_FUZZ_CHECK(before->size() <= p::kProfileValueMax);
        QM_FUZZ_CHECK(!p::hasUnpairedSurrogate(*before), show16(*before));
        const std::string bytes = p::utf16ToUtf8(*before);
        if (bytes.find("\xEF\xBF\xBD") == std::string::npos)
            QM_FUZZ_CHECK(file.find(bytes) != std::string_view::npos, show16(*before));
    }

    // Writing: refused exactly when described, and then read back as written, within the limit.
    std::string written;
    try {
        written = p::profileWithValue(file, section, key, value);
    } catch (const std::invalid_argument &) {
        QM_FUZZ_CHECK(refused(section, key, value), show16(section) + " " + show16(key));
        return 0;
    }
    QM_FUZZ_CHECK(!refused(section, key, value), show16(section) + " " + show16(key));
    const std::optional<std::u16string> back = p::profileValue(written, section, key);
    const std::u16string expected = p::utf8ToUtf16(p::utf16ToUtf8(value), p::kProfileValueMax);
    QM_FUZZ_CHECK(back && *back == expected,
                  show16(value) + " read back as " + (back ? show16(*back) : "nothing") +
                      "\nfile after:\n" + written);

    // Every other key reads as before.
    if (folded(otherSection) != folded(section) || folded(otherKey) != folded(key))
        QM_FUZZ_CHECK(p::profileValue(written, otherSection, otherKey) == before,
                      show16(otherSection) + " " + show16(otherKey) + "\nfile after:\n" + written);

    // Every byte of the old file is still there, in order, around the one changed line.
    std::size_t head = 0;
    while (head < file.size() && head < written.size() && file[head] == written[head])
        ++head;
    std::size_t tail = 0;
    while (tail < file.size() - head && tail < written.size() - head &&
           file[file.size() - 1 - tail] == written[written.size() - 1 - tail])
        ++tail;
    const std::string_view gone = file.substr(head, file.size() - head - tail);
    QM_FUZZ_CHECK(gone.find('\n') == std::string_view::npos, "more than one line changed:\n" + written);
    return 0;
}
