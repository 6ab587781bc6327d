// Quillmark — fuzzing the CSV writer: any texts, as one record, read back through a strict
// RFC 4180 reader into exactly those fields, each the text a spreadsheet shows and never a formula.
#include "FuzzText.h"

#include "../tests/lib/Rfc4180Reader.h"

#include "export/CsvText.h"
#include "search/StringGrid.h"

#include <variant>
#include <vector>

using qm::fuzz::show;

namespace {

// The input is cut into fields at every 0xFF byte (never part of UTF-8 text).
std::vector<QString> fieldsOf(std::string_view bytes)
{
    std::vector<QString> fields;
    for (;;) {
        const std::size_t cut = bytes.find('\xFF');
        const std::u16string text = qm::fuzz::textField(bytes.substr(0, cut));
        fields.push_back(QString::fromUtf16(text.data(), qsizetype(text.size())));
        if (cut == std::string_view::npos || fields.size() == 64)
            return fields;
        bytes.remove_prefix(cut + 1);
    }
}

bool formulaStart(char16_t c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

std::string shown(const std::string &csv)
{
    return show(QString::fromUtf8(csv.data(), qsizetype(csv.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<QString> fields = fieldsOf(qm::fuzz::bytesOf(data, size));
    const int count = int(fields.size());
    qm::TStringGrid grid(count + 1, 1);
    for (int c = 0; c < count; ++c)
        grid.setCell(c + 1, 0, fields[std::size_t(c)]);

    std::string csv;
    qm::appendCsvRecord(csv, grid, 0, 1, count);

    // Outside quotes, CR comes only as the record's CRLF and LF only after it.
    bool quoted = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        if (csv[i] == '"')
            quoted = !quoted;
        else if (!quoted && csv[i] == '\r')
            QM_FUZZ_CHECK(i + 2 == csv.size(), shown(csv));
        else if (!quoted && csv[i] == '\n')
            QM_FUZZ_CHECK(i + 1 == csv.size(), shown(csv));
    }

    const auto parsed = qm::test::readRfc4180(csv);
    if (const auto *error = std::get_if<std::string>(&parsed))
        qm::fuzz::fail("the record reads as RFC 4180", *error + "\n" + shown(csv));
    const qm::test::CsvRecords &records = std::get<qm::test::CsvRecords>(parsed);
    QM_FUZZ_CHECK(records.size() == 1, shown(csv));
    QM_FUZZ_CHECK(records[0].size() == fields.size(), shown(csv));

    for (int c = 0; c < count; ++c) {
        const QString &text = fields[std::size_t(c)];
        const std::string &cell = records[0][std::size_t(c)];
        // What a spreadsheet shows: the text, after an apostrophe where it would start a formula.
        const bool guarded = !text.isEmpty() && formulaStart(text.front().unicode());
        const QByteArray expected = ((guarded ? QStringLiteral("'") : QString()) + text).toUtf8();
        QM_FUZZ_CHECK(cell == expected.toStdString(), show(text) + " -> " + shown(csv));
        QM_FUZZ_CHECK(cell.empty() || !formulaStart(char16_t(std::uint8_t(cell.front()))), shown(csv));

        // The field on its own is the record's field.
        std::string alone;
        qm::appendCsvField(alone, text);
        const auto single = qm::test::readRfc4180(alone + "\r\n");
        QM_FUZZ_CHECK(std::holds_alternative<qm::test::CsvRecords>(single), shown(alone));
        QM_FUZZ_CHECK(std::get<qm::test::CsvRecords>(single) == qm::test::CsvRecords{{cell}}, shown(alone));
    }
    return 0;
}
