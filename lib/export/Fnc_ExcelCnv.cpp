// Quillmark — the spreadsheet export: the result grid into a new workbook of the spreadsheet program.
#include "export/Fnc_ExcelCnv.h"

#include "text/ErrorText.h"
#include "text/NumberText.h"
#include "handoff/SpreadsheetApp.h"

#include <QLocale>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

constexpr std::u16string_view kPlaceholder = u"????";
constexpr std::u16string_view kTextFormat = u"@";

std::u16string_view view(const QString &text)
{
    return {QStringView(text).utf16(), static_cast<std::size_t>(text.size())};
}

int exportedColumns(const TStringGrid &grid)
{
    return std::clamp(grid.ColCount() - 1, 0, kMaxExportColumns);
}

std::shared_ptr<platform::ExcelRange> range(platform::ExcelWorksheet &sheet, int col0, int row0, int col1, int row1)
{
    auto result = sheet.Range(view(CellName(col0, row0)), view(CellName(col1, row1)));
    if (!result)
        throw platform::ExcelError("no range " + CellName(col0, row0).toStdString() + ':'
                                   + CellName(col1, row1).toStdString());
    return result;
}

// Names are texts: the cells are formatted as text before the values go in, or the spreadsheet
// would read "0012" as a number, "1-3" as a date or "=..." as a formula.
void writeTexts(platform::ExcelRange &range, const platform::TextArray &texts)
{
    range.setNumberFormat(kTextFormat);
    range.setValue(texts);
}

[[noreturn]] void badCell(const char *kind, int col, int row, const QString &text)
{
    throw std::runtime_error("cell " + CellName(col, row + 1).toStdString() + " is not " + kind + ": \""
                             + text.left(64).toStdString() + '"');
}

// Digits of the text, ASCII only, and where a run of them ends.
qsizetype skipDigits(QStringView text, qsizetype i)
{
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    return i;
}

}  // namespace

QString CellName(int col, int row)
{
    QString name;
    if (col <= 26) {
        name += QChar(char16_t(64 + col));
    } else {
        name += QChar(char16_t(64 + (col - 1) / 26));
        name += QChar(char16_t(65 + (col - 1) % 26));
    }
    name += QString::number(row);
    return name;
}

std::optional<std::int64_t> parseCurrency(QStringView text, QStringView decimalPoint)
{
    if (decimalPoint.isEmpty())
        decimalPoint = u".";
    qsizetype i = 0;
    qsizetype end = text.size();
    while (i < end && text[i] == u' ')
        ++i;
    while (end > i && text[end - 1] == u' ')
        --end;
    text = text.sliced(i, end - i);
    i = 0;

    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';

    const qsizetype intBegin = i;
    i = skipDigits(text, i);
    const qsizetype intEnd = i;
    qsizetype fracBegin = i, fracEnd = i;
    if (text.sliced(i).startsWith(decimalPoint)) {
        fracBegin = i + decimalPoint.size();
        fracEnd = skipDigits(text, fracBegin);
        i = fracEnd;
    }
    if (intEnd == intBegin && fracEnd == fracBegin)
        return std::nullopt;

    // Saturates far beyond any digit count a text can hold, so the result stays exact.
    constexpr long long kExponentCap = 100'000'000'000'000'000LL;
    long long exponent = 0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool negativeExp = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            negativeExp = text[i++] == u'-';
        const qsizetype expBegin = i;
        i = skipDigits(text, i);
        if (i == expBegin)
            return std::nullopt;
        for (qsizetype k = expBegin; k < i; ++k)
            exponent = std::min(exponent * 10 + (text[k].unicode() - u'0'), kExponentCap);
        if (negativeExp)
            exponent = -exponent;
    }
    if (i != text.size())
        return std::nullopt;

    // Exact decimal arithmetic on the digits: going through a binary floating-point value would
    // round twice and get halves wrong once the text has many digits.
    const qsizetype intCount = intEnd - intBegin;
    const qsizetype count = intCount + (fracEnd - fracBegin);
    auto digitAt = [&](qsizetype k) {
        return int(text[k < intCount ? intBegin + k : fracBegin + (k - intCount)].unicode() - u'0');
    };
    qsizetype first = 0;
    while (first < count && digitAt(first) == 0)
        ++first;
    if (first == count)
        return 0;
    // Digits of the value times 10 000 before its decimal point, counted from the first non-zero.
    const long long wholeDigits = (count - first) + exponent - (fracEnd - fracBegin) + 4;
    if (wholeDigits > 19)
        return std::nullopt;
    if (wholeDigits < 0)
        return 0;  // below a tenth of the unit
    std::uint64_t magnitude = 0;
    for (long long k = 0; k < wholeDigits; ++k)
        magnitude = magnitude * 10 + std::uint64_t(first + k < count ? digitAt(first + k) : 0);
    const qsizetype next = first + qsizetype(wholeDigits);
    const int roundDigit = next < count ? digitAt(next) : 0;
    bool beyondHalf = false;
    for (qsizetype k = next + 1; k < count && !beyondHalf; ++k)
        beyondHalf = digitAt(k) != 0;
    if (roundDigit > 5 || (roundDigit == 5 && (beyondHalf || magnitude % 2 == 1)))
        ++magnitude;

    constexpr std::uint64_t kMostNegative = std::uint64_t(1) << 63;
    if (magnitude > kMostNegative || (magnitude == kMostNegative && !negative))
        return std::nullopt;
    if (negative)
        return magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min()
                                          : -std::int64_t(magnitude);
    return std::int64_t(magnitude);
}

// Each exported column in one write, left to right.
void WriteSheetRows(const TStringGrid &grid, const TColTypes &colTypes, platform::ExcelWorksheet &sheet,
                    int firstRow, int lastRow)
{
    const int n = exportedColumns(grid);
    if (n <= 0 || firstRow < 1 || lastRow < firstRow)
        return;
    const int count = lastRow - firstRow + 1;

    // One array per kind, sized once and refilled whole for every column of that kind.
    platform::TextArray texts;
    texts.resize(count, 1);
    platform::Int32Array integers;
    platform::CurrencyArray currencies;
    const QString decimalPoint = QLocale::system().decimalPoint();

    for (int c = 1; c <= n; ++c) {
        const char16_t type = colTypes[c];
        auto target = [&] { return range(sheet, c, firstRow + 1, c, lastRow + 1); };
        switch (type) {
        case u'F':
            currencies.resize(count, 1);
            for (int row = firstRow; row <= lastRow; ++row) {
                const QString &text = grid.Cells(c, row);
                std::optional<std::int64_t> value = 0;
                if (!isBlankCell(text) && !(value = parseCurrency(text, decimalPoint)))
                    badCell("a decimal number", c, row, text);
                currencies.at(row - firstRow, 0) = platform::Currency{*value};
            }
            target()->setValue(currencies);
            break;
        case u'I':
            integers.resize(count, 1);
            for (int row = firstRow; row <= lastRow; ++row) {
                const QString &text = grid.Cells(c, row);
                std::optional<std::int32_t> value = 0;
                if (!isBlankCell(text) && !(value = parseInt32(text)))
                    badCell("an integer", c, row, text);
                integers.at(row - firstRow, 0) = *value;
            }
            target()->setValue(integers);
            break;
        case u'L':
            for (int row = firstRow; row <= lastRow; ++row)
                texts.at(row - firstRow, 0) = view(grid.Cells(c, row));
            writeTexts(*target(), texts);
            break;
        default:
            std::fill(texts.items.begin(), texts.items.end(), kPlaceholder);
            writeTexts(*target(), texts);
            break;
        }
    }
}

TColTypes searchColumnTypes()
{
    TColTypes types{};
    for (int i = 1; i <= 255; ++i)
        types[i] = u'L';
    return types;
}

void WriteSheetFrame(const TStringGrid &grid, platform::ExcelWorksheet &sheet, int rowCount)
{
    const int n = exportedColumns(grid);
    const int r = rowCount;
    if (n <= 0 || r <= 0)
        return;
    auto font = range(sheet, 1, 1, n, r)->Font();
    if (!font)
        throw platform::ExcelError("no font object");
    font->setName(kSheetFontName);
    for (int c = 1; c <= n; ++c) {
        // The first data row decides; an empty one leaves it to the header. Later rows never widen.
        qsizetype width = grid.Cells(c, 1).size();
        if (width == 0)
            width = grid.Cells(c, 0).size();
        range(sheet, c, 1, c, r)->setColumnWidth(static_cast<std::int32_t>(
            std::min<qsizetype>(width, std::numeric_limits<std::int32_t>::max())));
    }

    // The header is the program's own text ("Tree 1", ...), which no spreadsheet reads as
    // anything else: it keeps the general format.
    platform::TextArray texts;
    texts.resize(1, n);
    for (int i = 0; i < n; ++i)
        texts.at(0, i) = view(grid.Cells(i + 1, 0));
    range(sheet, 1, 1, n, 1)->setValue(texts);
}

void WriteGridToSheet(const TStringGrid &grid, const TColTypes &colTypes, platform::ExcelWorksheet &sheet)
{
    WriteSheetFrame(grid, sheet, grid.RowCount());
    WriteSheetRows(grid, colTypes, sheet, 1, grid.RowCount() - 1);
}

bool ExportGridToExcel(const TStringGrid &grid, const TColTypes &colTypes,
                       const platform::ExcelApplicationFactory &obtain, QString *reason)
{
    std::shared_ptr<platform::ExcelApplication> app;
    bool ok = true;
    auto fail = [&] {
        if (ok && reason)
            *reason = japaneseErrorText(std::current_exception());
        ok = false;
    };
    try {
        app = obtain ? obtain() : nullptr;
        if (!app)
            throw platform::ExcelError("no spreadsheet application");
        app->setVisible(true);
        auto books = app->Workbooks();
        if (!books)
            throw platform::ExcelError("no workbook list");
        // The workbook just added, not the active one: the user may have switched in between.
        auto book = books->Add();
        if (!book)
            throw platform::ExcelError("no new workbook");
        auto sheet = book->ActiveSheet();
        if (!sheet)
            throw platform::ExcelError("the active sheet is not a worksheet");
        WriteGridToSheet(grid, colTypes, *sheet);
        app->bringToFront();
    } catch (...) {
        fail();
    }
    // What was written before a failure stays, so the application is let go (and handed over) anyway.
    if (app) {
        try {
            app->Disconnect();
        } catch (...) {
            fail();
        }
    }
    return ok;
}

bool ExportGridToExcel(const TStringGrid &grid, const TColTypes &colTypes, QString *reason)
{
    return ExportGridToExcel(
        grid, colTypes, [] { return platform::obtainSpreadsheetApplication(); }, reason);
}

}  // namespace qm
