// Quillmark — test helper: the parts of a written workbook, read back through libzip.
#pragma once

#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace qm::test {

// Every part of the workbook but its time stamps, by name; empty when it is no zip.
inline std::map<std::string, std::string> xlsxParts(const std::filesystem::path &file)
{
    std::map<std::string, std::string> out;
    int error = 0;
    zip_t *zip = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        const std::string name = zip_get_name(zip, zip_uint64_t(i), 0);
        if (name == "docProps/core.xml")
            continue;
        zip_file_t *entry = zip_fopen_index(zip, zip_uint64_t(i), 0);
        std::string &text = out[name];
        char buffer[65536];
        zip_int64_t got;
        while (entry && (got = zip_fread(entry, buffer, sizeof buffer)) > 0)
            text.append(buffer, std::size_t(got));
        if (entry)
            zip_fclose(entry);
    }
    zip_discard(zip);
    return out;
}

}  // namespace qm::test
