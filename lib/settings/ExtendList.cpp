// Quillmark — the extension list split into dialog rows and joined back.
#include "settings/ExtendList.h"

#include "formats/AsciiCase.h"
#include "text/BlankText.h"

namespace qm {

namespace {
// Converts the list between its stored comma form and rows, cutting at commas on the way in and
// upper-casing on the way out. Blank cells vanish when joining, so a split and join need not
// return the same text.
QString asciiUpper(QString text)
{
    for (QChar &ch : text)
        ch = QChar(platform::asciiUpper(ch.unicode()));
    return text;
}
}  // namespace

QStringList splitExtendRows(const QString &extdStr)
{
    QStringList rows;
    if (isBlankCell(extdStr))
        return rows;
    qsizetype from = 0;
    while (rows.size() < kExtendRows) {
        const qsizetype comma = extdStr.indexOf(u',', from);
        if (comma < 0) {
            rows.append(extdStr.mid(from));
            break;
        }
        rows.append(extdStr.mid(from, comma - from));
        from = comma + 1;
    }
    return rows;
}

QString joinExtendRows(const QStringList &cells)
{
    QString joined;
    for (const QString &cell : cells) {
        if (isBlankCell(cell))
            continue;
        // Testing the text built so far, not the position, avoids a leading comma: "", "dll",
        // "exe" gives "DLL,EXE".
        if (!joined.isEmpty())
            joined += u',';
        joined += asciiUpper(cell);
    }
    return joined;
}

}  // namespace qm
