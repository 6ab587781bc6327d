// Quillmark — fuzzing the extension list split into the settings dialog's rows and joined back.
#include "FuzzText.h"

#include "settings/ExtendList.h"

using namespace Qt::Literals::StringLiterals;
using qm::fuzz::show;

namespace {

bool blank(const QString &text)
{
    for (QChar ch : text)
        if (ch.unicode() > 0x20)
            return false;
    return true;
}

QString asciiUpper(QString text)
{
    for (QChar &ch : text)
        if (ch >= u'a' && ch <= u'z')
            ch = QChar(ch.unicode() - u'a' + u'A');
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = qm::fuzz::textOf(qm::fuzz::bytesOf(data, size));
    const QStringList rows = qm::splitExtendRows(text);

    QM_FUZZ_CHECK(rows.size() <= qm::kExtendRows, show(text));
    if (blank(text)) {
        QM_FUZZ_CHECK(rows.isEmpty(), show(text));
    } else {
        // The rows are the text itself up to the last row, cut at commas, nothing trimmed.
        const QString shown = rows.join(u',');
        QM_FUZZ_CHECK(text.startsWith(shown), show(text));
        if (text.count(u',') < qm::kExtendRows)
            QM_FUZZ_CHECK(shown == text, show(text));
        else
            QM_FUZZ_CHECK(rows.size() == qm::kExtendRows && text.at(shown.size()) == u',',
                          show(text));
        for (const QString &row : rows)
            QM_FUZZ_CHECK(!row.contains(u','), show(text));
    }

    // Saving the rows and opening the dialog again shows the non-blank rows, upper-cased.
    const QString saved = qm::joinExtendRows(rows);
    QStringList expected;
    for (const QString &row : rows)
        if (!blank(row))
            expected.append(asciiUpper(row));
    QM_FUZZ_CHECK(qm::splitExtendRows(saved) == expected, show(text) + " -> " + show(saved));

    // Rows typed by the user (cut at line breaks here, commas and all): only ASCII letters
    // change, blank rows go, nothing else is lost.
    const QStringList cells = text.split(u'\n');
    const QString joined = qm::joinExtendRows(cells);
    qsizetype kept = 0;
    qsizetype nonBlank = 0;
    for (const QString &cell : cells) {
        if (!blank(cell)) {
            kept += cell.size();
            ++nonBlank;
        }
    }
    QM_FUZZ_CHECK(joined.size() == kept + (nonBlank > 0 ? nonBlank - 1 : 0), show(text));
    for (qsizetype i = 0; i < joined.size(); ++i)
        QM_FUZZ_CHECK(!(joined[i] >= u'a' && joined[i] <= u'z'), show(joined));
    QStringList lowerCells;
    for (const QString &cell : cells)
        if (!blank(cell))
            lowerCells.append(cell);
    QM_FUZZ_CHECK(joined == asciiUpper(lowerCells.join(u',')), show(text));
    return 0;
}
