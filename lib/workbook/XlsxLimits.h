// Quillmark — the .xlsx format's limits, its currency format, and the text rule for its cells.
#pragma once

#include <string>
#include <string_view>

namespace qm::platform {

// Sheet limits of the file format.
inline constexpr int kSheetColumns = 16384;
inline constexpr int kSheetRows = 1048576;
inline constexpr int kMaxCellText = 32767;     // UTF-16 code units per cell
inline constexpr int kMaxFontName = 31;        // UTF-16 code units
inline constexpr const char *kCurrencyFormat = "0.0000";

// UTF-16 to UTF-8 that an .xlsx cell can hold: lone surrogates, U+FFFE and U+FFFF become U+FFFD;
// control characters other than tab and line feed are written as "_xHHHH_", and a text that
// already looks like such an escape gets its "_" escaped, so every text reads back as it was.
std::string xlsxText(std::u16string_view text);
// The same, appended to `out`; returns the code points appended.
std::size_t appendXlsxText(std::string &out, std::u16string_view text);

}  // namespace qm::platform
