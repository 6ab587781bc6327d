// Quillmark — fuzzing the comma-text split the main window reads the extension list with.
#include "FuzzText.h"

#include "settings/CommaText.h"

using namespace Qt::Literals::StringLiterals;
using qm::fuzz::show;

namespace {

QString quoted(const QStringList &items)
{
    QStringList parts;
    for (QString item : items)
        parts.append(u'"' + item.replace(u'"', u"\"\""_s) + u'"');
    return parts.join(u',');
}

bool plain(const QString &text)
{
    for (QChar ch : text)
        if (ch.unicode() <= 0x20 || ch == u'"')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = qm::fuzz::textOf(qm::fuzz::bytesOf(data, size));
    const QStringList items = qm::splitCommaText(text);

    // Items are pieces of the text: together never longer than it, each ended by a separator.
    qsizetype total = 0;
    for (const QString &item : items)
        total += item.size();
    QM_FUZZ_CHECK(total <= text.size(), show(text));
    QM_FUZZ_CHECK(items.size() <= text.size() + 1, show(text));
    // An unquoted item never holds a blank or a comma.
    if (!text.contains(u'"'))
        for (const QString &item : items)
            QM_FUZZ_CHECK(!item.contains(u',') && plain(item), show(text));

    // Without quotes and blanks the split is the plain split at commas.
    if (!text.isEmpty() && plain(text))
        QM_FUZZ_CHECK(items == text.split(u','), show(text));

    // Any items, quoted and joined, split back into themselves. U+0000 ends the text, so the
    // items are cut at U+0001 and hold no U+0000.
    QString source = text;
    source.remove(QChar(u'\0'));
    const QStringList wanted = source.split(QChar(u'\x01'));
    QM_FUZZ_CHECK(qm::splitCommaText(quoted(wanted)) == wanted, show(quoted(wanted)));
    return 0;
}
