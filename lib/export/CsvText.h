// Quillmark — grid rows as CSV text: RFC 4180 fields, UTF-8, names kept from running as formulas.
#pragma once

#include "formats/TextLines.h"
#include "search/StringGrid.h"

#include <QStringView>

#include <string>

namespace qm {

// What a CSV file starts with, so that spreadsheet programs read it as UTF-8.
using platform::kUtf8Bom;

// Whether a spreadsheet program would run the text as a formula: it begins with "=", "+", "-",
// "@", a tab or a carriage return.
bool startsCsvFormula(QStringView text);

// The mark put before such a text.
inline constexpr char kCsvFormulaGuard = '\'';

// Appends one field as UTF-8. A text that starts a formula (startsCsvFormula) gets a "'" before
// it, so that a spreadsheet program shows it as text instead of running it as a formula; a
// field holding a comma, a double quote, CR or LF is put in double quotes with its double
// quotes doubled.
void appendCsvField(std::string &out, QStringView text);

// Appends grid row `row`, columns `firstCol` to `lastCol`, as one record ended by CRLF.
void appendCsvRecord(std::string &out, const TStringGrid &grid, int row, int firstCol, int lastCol);

}  // namespace qm
