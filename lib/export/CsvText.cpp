// Quillmark — grid rows as CSV text.
#include "export/CsvText.h"

namespace qm {

namespace {

// Tested on the text without its guard, which is none of these characters.
bool needsQuotes(QStringView text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

}  // namespace

bool startsCsvFormula(QStringView text)
{
    if (text.isEmpty())
        return false;
    const char16_t first = text.front().unicode();
    // A negative number matches too: -5 is exported as '-5.
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r';
}

void appendCsvField(std::string &out, QStringView text)
{
    const bool quoted = needsQuotes(text);
    if (quoted)
        out += '"';
    // The guard goes inside the quotes, as part of the field: =A,1 becomes "'=A,1".
    if (startsCsvFormula(text))
        out += kCsvFormulaGuard;
    const QByteArray bytes = text.toUtf8();
    for (const char c : bytes) {
        // Comparing single bytes is enough: in UTF-8 no byte of a multi-byte character equals an
        // ASCII quote.
        if (c == '"')
            out += '"';
        out += c;
    }
    if (quoted)
        out += '"';
}

void appendCsvRecord(std::string &out, const TStringGrid &grid, int row, int firstCol, int lastCol)
{
    // With lastCol below firstCol the record is just the CRLF.
    for (int c = firstCol; c <= lastCol; ++c) {
        if (c > firstCol)
            out += ',';
        appendCsvField(out, grid.Cells(c, row));
    }
    out += "\r\n";
}

}  // namespace qm
