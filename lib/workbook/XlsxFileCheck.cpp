// Quillmark — the written .xlsx file read back through libzip: its zip structure sound and every part whole.
#include "workbook/XlsxBook.h"

#include "os/FileError.h"

#include <zip.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

namespace {

namespace tuning {
// The start of a part kept to name its root element: the XML declaration and the root's start
// tag come first, a few dozen bytes each.
constexpr std::size_t kHeadBytes = 512;
// The end of a part kept to find the root's closing tag ("</worksheet>", "</Relationships>"),
// after which only line breaks and blanks may follow.
constexpr std::size_t kTailBytes = 256;
// A part is read in pieces of this many bytes, into one buffer kept for every part: few calls
// for a sheet of megabytes, little memory.
constexpr std::size_t kReadChunk = 65536;
}  // namespace tuning

// The name of an XML part's root element, from the start of the part.
std::string rootElement(const std::string &head)
{
    std::size_t i = 0;
    while ((i = head.find('<', i)) != std::string::npos) {
        if (i + 1 < head.size() && head[i + 1] != '?' && head[i + 1] != '!') {
            const std::size_t end = head.find_first_of(" />\r\n\t", i + 1);
            return end == std::string::npos ? std::string() : head.substr(i + 1, end - i - 1);
        }
        ++i;
    }
    return {};
}

// Reads one entry whole (libzip checks its CRC and size at the end); false when it does not
// read back, or when an XML part lacks the closing tag of its root element.
bool entryReadsWhole(zip_t *zip, zip_uint64_t index, std::vector<char> &chunk)
{
    const char *name = zip_get_name(zip, index, 0);
    zip_file_t *entry = name ? zip_fopen_index(zip, index, 0) : nullptr;
    if (!entry)
        return false;
    std::string head, tail;
    zip_int64_t got;
    while ((got = zip_fread(entry, chunk.data(), chunk.size())) > 0) {
        const std::size_t len = std::size_t(got);
        if (head.size() < tuning::kHeadBytes)
            head.append(chunk.data(), std::min(len, tuning::kHeadBytes - head.size()));
        tail.append(chunk.data(), len);
        if (tail.size() > tuning::kTailBytes)
            tail.erase(0, tail.size() - tuning::kTailBytes);
    }
    zip_fclose(entry);
    if (got < 0)
        return false;
    const std::string_view part(name);
    if (part.ends_with(".xml") || part.ends_with(".rels")) {
        const std::string root = rootElement(head);
        while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
            tail.pop_back();
        if (root.empty() || !tail.ends_with("</" + root + ">"))
            return false;
    }
    return true;
}

}  // namespace

// The archive is opened with its consistency checked and every entry read back whole.
void verifyWorkbookFile(const std::filesystem::path &file)
{
    int error = 0;
    zip_t *zip = zip_open(file.string().c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (!zip)
        throw FileError(FileOp::Write, file, kIncompleteFile);
    const zip_int64_t entries = zip_get_num_entries(zip, 0);
    std::vector<char> chunk(tuning::kReadChunk);
    bool whole = entries > 0;
    for (zip_int64_t n = 0; whole && n < entries; ++n)
        whole = entryReadsWhole(zip, zip_uint64_t(n), chunk);
    zip_discard(zip);
    if (!whole)
        throw FileError(FileOp::Write, file, kIncompleteFile);
}


}  // namespace qm::platform
