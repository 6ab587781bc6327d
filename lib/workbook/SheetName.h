// Quillmark — the names a sheet may have in an .xlsx file, and a valid, unique name made from any text.
// Plain rules of the format, for the book and the callers that name sheets after folders.
#pragma once

#include "workbook/XlsxLimits.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// Why the name cannot name a sheet (English, for ExcelError), or nothing when it can: empty, over
// kMaxSheetName units, holding one of []:*?/\ or a character XML cannot hold (control characters,
// lone surrogates, U+FFFE, U+FFFF), beginning or ending with an apostrophe, or Excel's reserved
// "History".
std::optional<std::string> sheetNameProblem(std::u16string_view name);

// The name as Excel compares sheet names: full-width ASCII forms (U+FF01 to U+FF5E) as their ASCII
// letters, then lower case as upper case in ASCII, Latin-1, Greek and Cyrillic. Folding more than
// Excel does only renames a sheet that needed none, never lets two clash.
std::u16string foldSheetName(std::u16string_view name);

// Whether the two names would clash in one workbook.
bool sameSheetName(std::u16string_view a, std::u16string_view b);

// A valid name for a sheet from `wanted` (a folder's name, say) that clashes with none of
// `taken`: bad characters become "_", an apostrophe at either end becomes "_", an empty text
// becomes `fallback`; the text is cut to fit, never inside a surrogate pair; when the name is
// taken, " (2)", " (3)", ... goes after the cut text.
std::u16string uniqueSheetName(std::u16string_view wanted, const std::vector<std::u16string> &taken,
                               std::u16string_view fallback = u"Sheet");

}  // namespace qm::platform
