// Quillmark — the floor the export benches compare with: the same cells written straight with
// libxlsxwriter from ready UTF-8, one font, the same widths. Header-only; each bench is one program.
#pragma once

#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qmbench {

// Seconds to write rows (UTF-8 cells, header row first) with the given column widths as
// folder/floor.xlsx, which is removed afterwards. constantMemory is libxlsxwriter's row-by-row
// mode, the one the export uses. A failing write ends the bench.
inline double xlsxFloorSeconds(const std::vector<std::vector<std::string>> &rows,
                               const std::vector<int> &widths, const std::filesystem::path &folder,
                               bool constantMemory = true)
{
    const std::filesystem::path file = folder / "floor.xlsx";
    const std::string tmpdir = folder.string();
    const auto start = std::chrono::steady_clock::now();
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    options.tmpdir = const_cast<char *>(tmpdir.c_str());
    lxw_workbook *book = workbook_new_opt(file.c_str(), &options);
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    lxw_format *font = workbook_add_format(book);
    format_set_font_name(font, "ＭＳ ゴシック");
    for (std::size_t c = 0; c < widths.size(); ++c)
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), rows[r][c].c_str(), font);
    if (workbook_close(book) != LXW_NO_ERROR) {
        std::fprintf(stderr, "floor failed\n");
        std::exit(1);
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(file);
    return t;
}

}  // namespace qmbench
