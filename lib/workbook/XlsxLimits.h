// Quillmark — the .xlsx format's limits: a sheet's size, a cell's text, a font name, links, outline levels
// and sheet names.
// For the workbook writer, the command that fills it, and their tests.
#pragma once

#include <cstddef>

namespace qm::platform {

// Columns and rows of one sheet.
inline constexpr int kSheetColumns = 16384;
inline constexpr int kSheetRows = 1048576;
inline constexpr int kMaxCellText = 32767;     // UTF-16 code units per cell
inline constexpr int kMaxFontName = 31;        // UTF-16 code units
// Links one sheet can hold.
inline constexpr int kMaxSheetLinks = 65530;
// The longest link a cell takes, in bytes of its URL.
inline constexpr std::size_t kMaxLinkBytes = 2079;
// The deepest outline level of a row.
inline constexpr int kMaxOutlineLevel = 7;
// The longest sheet name, in UTF-16 code units as Excel counts them (SheetName.h has the rest of
// the rules).
inline constexpr std::size_t kMaxSheetName = 31;

}  // namespace qm::platform
