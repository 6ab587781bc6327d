// Quillmark — splitting a comma text into items.
#include "settings/CommaText.h"

namespace qm {

namespace {
// Splits the text in one forward pass over an index: skip blanks, take a quoted or plain item,
// then skip blanks and at most one comma before the next. Blanks alone also separate, so "a b"
// gives two items.
bool isBlank(QChar ch)
{
    return ch.unicode() >= 1 && ch.unicode() <= 0x20;
}
}  // namespace

QStringList splitCommaText(const QString &text)
{
    QStringList items;
    // The list reads the text as a C string: a U+0000 ends it.
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const qsizetype n = nul < 0 ? text.size() : nul;
    qsizetype i = 0;
    while (i < n && isBlank(text[i]))
        ++i;
    while (i < n) {
        QString item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    // Looks one character ahead, so "a""b" yields the single item a"b; a quote
                    // left open runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u',' && text[i].unicode() > 0x20)
                ++i;
            item = text.mid(start, i - start);
        }
        items.append(item);

        while (i < n && isBlank(text[i]))
            ++i;
        if (i < n && text[i] == u',') {
            // The loop ends after a final comma, so its empty item is added here: "a," gives "a"
            // and "".
            if (i == n - 1)
                items.append(QString());
            ++i;
            while (i < n && isBlank(text[i]))
                ++i;
        }
    }
    return items;
}

}  // namespace qm
