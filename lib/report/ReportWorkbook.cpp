// Quillmark — a workbook's first sheet read row by row: libzip for the parts, QXmlStreamReader
// fed piece by piece, so that no part is ever held whole (the shared strings are, within limits).
#include "report/ReportSources.h"

#include "report/ReportLimits.h"
#include "text/PathText.h"

#include <QXmlStreamReader>

#include <zip.h>

#include <memory>
#include <new>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

namespace tuning {
// A part is read in pieces of this many bytes: few calls for a sheet of hundreds of megabytes,
// little memory.
constexpr zip_uint64_t kReadChunk = 256 * 1024;
}  // namespace tuning

constexpr auto kRelationsNamespace = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Column letters are the digits of a number in base 26, with A as 1 and no zero.
constexpr int kLetters = 26;
// "_xHHHH_": a character the format escapes (a control character, or "_x" itself as "_x005F_").
constexpr qsizetype kEscapeLength = 7;
constexpr int kHexDigits = 4;

// Discards instead of closing with zip_close, as the archive is opened for reading and there is
// nothing to write back.
struct ZipCloser {
    void operator()(zip_t *zip) const { zip_discard(zip); }
};
// An entry belongs to its archive, so a PartReader must be gone before the zip_t is;
// readWorkbookRows keeps to this by opening the archive first.
struct EntryCloser {
    void operator()(zip_file_t *entry) const { zip_fclose(entry); }
};

QString limitText(const QString &part, std::uint64_t limit, const char16_t *unit)
{
    return u"「%1」が %2 %3を超えています"_s.arg(part).arg(limit).arg(QString::fromUtf16(unit));
}

// One part of the zip as XML tokens, read as the parser needs them.
class PartReader {
public:
    // Throws ReportError (MissingPart) when the zip has no such part and `required`; else
    // present() is false.
    PartReader(zip_t *zip, const std::filesystem::path &file, const QString &part, std::uint64_t limit,
               bool required = true)
        : m_file(file), m_part(part), m_limit(limit)
    {
        const QByteArray name = part.toUtf8();
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat(zip, name.constData(), 0, &stat) != 0) {
            if (required)
                throw ReportError(file, ReportProblem::MissingPart, 0, part);
            return;
        }
        // Refuses a part by its stated size before a byte is unpacked. The size may not be given,
        // so feed() also counts what really comes out.
        if ((stat.valid & ZIP_STAT_SIZE) && stat.size > limit)
            throw ReportError(file, ReportProblem::TooLarge, 0, limitText(part, limit, u"バイト"));
        m_entry.reset(zip_fopen(zip, name.constData(), 0));
        if (!m_entry)
            throw ReportError(file, ReportProblem::DamagedZip);
        m_chunk.resize(tuning::kReadChunk);
    }

    bool present() const { return m_entry != nullptr; }
    // For looking at the current token. Advancing goes through next(), since the parser runs dry
    // without its feeding.
    QXmlStreamReader &xml() { return m_xml; }

    // The next token; false after the document's end. Throws ReportError when the XML breaks,
    // the zip does not read, or a limit is passed.
    bool next()
    {
        for (;;) {
            // The parser is given pieces, so running out of input is the normal sign that it needs
            // the next one: feed and try again. The same error once the zip entry has ended means
            // the XML is cut short, and that fails like other broken XML.
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::EndDocument)
                return false;
            if (!m_xml.hasError()) {
                // A token came out, so the count of bytes spent on a single unfinished one starts
                // again.
                m_sinceToken = 0;
                return true;
            }
            if (m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || m_ended)
                fail();
            feed();
        }
    }

    // The text of the element just started, up to its end (child elements' texts included,
    // those of `skip` left out); at most kMaxCellChars UTF-16 units.
    QString text(QStringView skip = {})
    {
        QString out;
        // `depth` counts the open elements, the one just started included; `skipping` counts those
        // open inside a skipped one, itself included. With `skip` "rPh", an <si> holding <t>漢字</t>
        // and <rPh><t>カンジ</t></rPh> gives 漢字.
        int depth = 1, skipping = 0;
        while (depth > 0 && next()) {
            if (m_xml.isStartElement()) {
                ++depth;
                if (skipping || (!skip.isEmpty() && m_xml.name() == skip))
                    ++skipping;
            } else if (m_xml.isEndElement()) {
                --depth;
                if (skipping)
                    --skipping;
            } else if (m_xml.isCharacters() && !skipping) {
                // Appended, not assigned: a text may come in several tokens, and an element may
                // hold several texts.
                out += m_xml.text();
                if (out.size() > report_limits::kMaxCellChars)
                    throw ReportError(m_file, ReportProblem::TooLarge, 0,
                                      limitText(m_part + u"」の 1 つのセル「"_s, report_limits::kMaxCellChars, u"文字"));
            }
        }
        return out;
    }

    [[noreturn]] void fail(const QString &what = {}) const
    {
        const QString detail = what.isEmpty() ? m_xml.errorString() : what;
        throw ReportError(m_file, ReportProblem::BadXml, 0,
                          u"%1（%2 行目: %3）"_s.arg(m_part).arg(m_xml.lineNumber()).arg(detail));
    }

private:
    // Gives the parser one more piece. At the end of the entry it adds nothing and sets m_ended,
    // and next() then decides whether the document was complete.
    void feed()
    {
        const zip_int64_t got = zip_fread(m_entry.get(), m_chunk.data(), m_chunk.size());
        if (got < 0)
            throw ReportError(m_file, ReportProblem::DamagedZip);
        if (got == 0) {
            m_ended = true;
            return;
        }
        m_read += std::uint64_t(got);
        m_sinceToken += std::size_t(got);
        if (m_read > m_limit)
            throw ReportError(m_file, ReportProblem::TooLarge, 0, limitText(m_part, m_limit, u"バイト"));
        // The limit on the part alone would let one endless attribute or tag grow in the parser up
        // to that size; this one bounds what may come in before a token is complete.
        if (m_sinceToken > report_limits::kMaxTokenBytes)
            throw ReportError(m_file, ReportProblem::TooLarge, 0,
                              limitText(m_part + u"」の 1 つの要素「"_s, report_limits::kMaxTokenBytes, u"バイト"));
        // The QByteArray copies the bytes, which it must, as the next zip_fread overwrites
        // m_chunk.
        m_xml.addData(QByteArray(m_chunk.data(), qsizetype(got)));
    }

    // A reference: the caller's path must outlive the reader.
    const std::filesystem::path &m_file;
    QString m_part;
    std::uint64_t m_limit;
    std::unique_ptr<zip_file_t, EntryCloser> m_entry;
    QXmlStreamReader m_xml;
    std::vector<char> m_chunk;
    std::uint64_t m_read = 0;
    std::size_t m_sinceToken = 0;
    bool m_ended = false;
};

// The value of a hexadecimal digit in either case, or -1, which unescape() takes as the sign that
// the text is no escape.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The format's escapes undone: "_x000A_" is a line feed, "_x005F_" a "_".
void unescape(QString &text)
{
    // Most texts that hold no escape end here without being copied.
    if (!text.contains(u"_x"))
        return;
    QString out;
    out.reserve(text.size());
    // One pass, so what an escape yields is not read again: "_x005F_x000A_" becomes "_" followed
    // by the plain "x000A_". In "a_x000A_b" the escape starts at index 1, gives a line feed, and i
    // moves by 6 to its closing "_"; the loop's own step then reaches "b".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'_' && i + kEscapeLength <= text.size() && text[i + 1] == u'x'
            && text[i + kEscapeLength - 1] == u'_') {
            int value = 0;
            bool hex = true;
            for (int k = 0; k < kHexDigits && hex; ++k) {
                const int digit = hexValue(text[i + 2 + k]);
                hex = digit >= 0;
                value = value * 16 + digit;
            }
            if (hex) {
                out += QChar(char16_t(value));
                i += kEscapeLength - 1;
                continue;
            }
        }
        // An "_" that starts no whole escape is kept, and the characters after it are looked at in
        // their turn.
        out += text[i];
    }
    text = std::move(out);
}

// A target of the workbook's relations as a part's name: "worksheets/sheet1.xml" beside
// xl/workbook.xml, "/xl/worksheets/sheet1.xml" from the top.
QString partName(QStringView target)
{
    // Names inside a zip have no leading slash, so it is cut off.
    if (target.startsWith(u'/'))
        return target.mid(1).toString();
    return u"xl/"_s + target.toString();
}

struct SheetParts {
    QString sheet;
    QString sharedStrings;  // empty: none
};

// The sheets the command writes after the grid: the comparison's and the summary's.
bool isSummarySheet(QStringView name)
{
    return name == u"比較" || name == u"集計";
}

// Two steps: the workbook lists the sheets with a relation id, and the relations say which part
// each id means. On return `sheet` is filled, while `sharedStrings` may be empty, as a workbook
// can hold its texts in the cells.
SheetParts sheetParts(zip_t *zip, const std::filesystem::path &file)
{
    QString sheetId;
    {
        // The grid is the first sheet. The sheets the command adds after it sum up; any other is
        // another folder's grid, which one comparison cannot take.
        int grids = 0;
        PartReader book(zip, file, u"xl/workbook.xml"_s, report_limits::kMaxSmallPartBytes);
        while (book.next()) {
            if (!book.xml().isStartElement() || book.xml().name() != u"sheet")
                continue;
            const QXmlStreamAttributes a = book.xml().attributes();
            // The id is looked up by its namespace, not by the prefix "r", which another program
            // may write differently. Just the first sheet's is kept.
            if (sheetId.isEmpty())
                sheetId = a.value(QString::fromUtf16(kRelationsNamespace), QLatin1StringView("id")).toString();
            // A grid followed by 集計 counts 1 and passes; two grids count 2 and are refused below.
            if (!isSummarySheet(a.value(QLatin1StringView("name"))))
                ++grids;
        }
        if (sheetId.isEmpty())
            throw ReportError(file, ReportProblem::MissingPart, 0, u"xl/workbook.xml のシート"_s);
        if (grids > 1)
            throw ReportError(file, ReportProblem::SeveralFolders, 0, QString::number(grids));
    }
    SheetParts parts;
    PartReader rels(zip, file, u"xl/_rels/workbook.xml.rels"_s, report_limits::kMaxSmallPartBytes);
    while (rels.next()) {
        if (!rels.xml().isStartElement() || rels.xml().name() != u"Relationship")
            continue;
        const QXmlStreamAttributes a = rels.xml().attributes();
        if (a.value(QLatin1StringView("Id")) == sheetId)
            parts.sheet = partName(a.value(QLatin1StringView("Target")));
        else if (a.value(QLatin1StringView("Type")).endsWith(u"/sharedStrings"))
            parts.sharedStrings = partName(a.value(QLatin1StringView("Target")));
    }
    if (parts.sheet.isEmpty())
        throw ReportError(file, ReportProblem::MissingPart, 0, u"xl/_rels/workbook.xml.rels のシート"_s);
    return parts;
}

// A string's place in the result is the number by which cells refer to it, so an empty one must be
// kept too: leaving it out would shift those after it.
std::vector<QString> sharedStrings(zip_t *zip, const std::filesystem::path &file, const QString &part)
{
    std::vector<QString> strings;
    if (part.isEmpty())
        return strings;
    PartReader xml(zip, file, part, report_limits::kMaxSharedBytes);
    std::uint64_t chars = 0;
    while (xml.next()) {
        if (!xml.xml().isStartElement() || xml.xml().name() != u"si")
            continue;
        // The phonetic guide (rPh) is no part of the text.
        QString text = xml.text(u"rPh");
        unescape(text);
        chars += std::uint64_t(text.size());
        // Two limits, because many empty strings cost memory without adding characters. Both are
        // tested before the string is stored.
        if (chars > report_limits::kMaxSharedChars || strings.size() >= report_limits::kMaxSharedStrings)
            throw ReportError(file, ReportProblem::TooLarge, 0,
                              u"「%1」の文字列が %2 文字か %3 個を超えています"_s.arg(part)
                                  .arg(report_limits::kMaxSharedChars)
                                  .arg(report_limits::kMaxSharedStrings));
        strings.push_back(std::move(text));
    }
    return strings;
}

// The column of a cell reference ("B7": 1), or -1.
int columnOf(QStringView ref)
{
    int col = 0;
    qsizetype i = 0;
    // "AA10" gives 1, then 1 * 26 + 1 = 27, and 27 - 1 = 26, the column after Z. The loop ends
    // once `col` passes kMaxRowCells, so a long run of letters cannot overflow; cell() refuses the
    // result.
    for (; i < ref.size() && ref[i] >= u'A' && ref[i] <= u'Z' && col <= report_limits::kMaxRowCells; ++i)
        col = col * kLetters + (ref[i].unicode() - u'A' + 1);
    return i == 0 ? -1 : col - 1;
}

// Turns the sheet's tokens into rows for the tree: a row's start clears the cells, its cells fill
// them, and its end hands them on. References are held, so the reader, strings, tree and path must
// outlive it.
class SheetRows {
public:
    SheetRows(PartReader &xml, const std::vector<QString> &shared, ReportTree &tree, const std::filesystem::path &file)
        : m_xml(xml), m_shared(shared), m_tree(tree), m_file(file)
    {
    }

    void read()
    {
        while (m_xml.next()) {
            if (m_xml.xml().isStartElement()) {
                if (m_xml.xml().name() == u"row")
                    startRow();
                else if (m_xml.xml().name() == u"c")
                    cell();
            } else if (m_xml.xml().isEndElement() && m_xml.xml().name() == u"row") {
                handOn(m_line, m_cells);
                m_next = m_line + 1;
            }
        }
        // No row ended, so the tree has not seen a header; without this test an empty sheet would
        // pass as a report.
        if (m_next == 1)
            throw ReportError(m_file, ReportProblem::NotReport, 1);
    }

private:
    void startRow()
    {
        const QStringView r = m_xml.xml().attributes().value(QLatin1StringView("r"));
        bool ok = true;
        m_line = r.isEmpty() ? m_next : r.toInt(&ok);
        // Row numbers must rise. A row given twice or out of order would hand the tree a line it
        // has already had.
        if (!ok || m_line < m_next)
            m_xml.fail(u"行番号 %1"_s.arg(r));
        std::vector<QString> none;
        // With row 3 expected and row 5 given, 3 and 4 go to the tree as blank. It throws at the
        // second blank row at the latest, so a huge number does not keep this loop busy. A sheet
        // that starts after row 1 hands over a blank header, which is refused.
        for (; m_next < m_line; ++m_next)
            handOn(m_next, none);  // a row the sheet leaves out is blank
        m_cells.clear();
        m_col = 0;
    }

    void cell()
    {
        const QXmlStreamAttributes a = m_xml.xml().attributes();
        const QStringView ref = a.value(QLatin1StringView("r"));
        // A cell without a reference stands right after the one before it.
        const int col = ref.isEmpty() ? m_col : columnOf(ref);
        // Also catches a reference without a column (-1), and bounds the resize below.
        if (col < 0 || col >= report_limits::kMaxRowCells)
            throw ReportError(m_file, ReportProblem::TooLarge, m_line,
                              limitText(u"%1 行目のセル"_s.arg(m_line), report_limits::kMaxRowCells, u"列"));
        const QString type = a.value(QLatin1StringView("t")).toString();
        QString value;
        // text() reads <is> and <v> through their end tags, so they leave `depth` alone; other
        // children raise it, and their end tags lower it again. Their characters match neither
        // branch and are dropped.
        int depth = 1;
        while (depth > 0 && m_xml.next()) {
            if (m_xml.xml().isEndElement()) {
                --depth;
            } else if (m_xml.xml().isStartElement()) {
                const QStringView name = m_xml.xml().name();
                if (name == u"is") {
                    value = m_xml.text(u"rPh");
                    unescape(value);
                } else if (name == u"v") {
                    value = m_xml.text();
                } else {
                    ++depth;  // <f> and the like, read past
                }
            }
        }
        if (type == u"s") {
            bool ok = false;
            const qulonglong index = value.toULongLong(&ok);
            // An empty or non-numeric value fails the conversion, and a number past the table is
            // refused before it is used as an index.
            if (!ok || index >= m_shared.size())
                m_xml.fail(u"共有文字列の番号 %1"_s.arg(value));
            value = m_shared[std::size_t(index)];
        }
        // A sheet may leave out blank cells: with B and then D given, the resize to 4 leaves A and
        // C as empty strings, so the columns keep their meaning.
        if (std::size_t(col) >= m_cells.size())
            m_cells.resize(std::size_t(col) + 1);
        m_cells[std::size_t(col)] = std::move(value);
        m_col = col + 1;
    }

    // Row 1 is the header and must reach the tree first, as the rows are read by what it finds
    // there. startRow's filling of gaps ensures that order.
    void handOn(int line, std::vector<QString> &cells)
    {
        if (line == 1)
            m_tree.header(cells);
        else
            m_tree.row(line, cells);
    }

    PartReader &m_xml;
    const std::vector<QString> &m_shared;
    ReportTree &m_tree;
    const std::filesystem::path &m_file;
    std::vector<QString> m_cells;
    int m_next = 1;  // the row expected next
    int m_line = 0;
    int m_col = 0;
};

// The part is optional, so its absence just means no date; one that is there but broken still
// throws.
std::optional<QDateTime> workbookDate(zip_t *zip, const std::filesystem::path &file)
{
    PartReader core(zip, file, u"docProps/core.xml"_s, report_limits::kMaxSmallPartBytes, false);
    if (!core.present())
        return std::nullopt;
    QString created, modified;
    while (core.next()) {
        // name() is the local name, so "dcterms:created" is met as "created" whatever its prefix.
        if (!core.xml().isStartElement())
            continue;
        if (core.xml().name() == u"created")
            created = core.text();
        else if (core.xml().name() == u"modified")
            modified = core.text();
    }
    // In order of preference. An absent or unreadable date parses as invalid and lets the next one
    // have its turn.
    for (const QString &text : {created, modified}) {
        const QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (date.isValid())
            return date.toUTC();
    }
    return std::nullopt;
}

}  // namespace

// The shared strings are read before the sheet, whose cells name them by number. The date comes
// last, so `info` has none yet while entries are being handed on.
void readWorkbookRows(const std::filesystem::path &file, ReportTree &tree, ReportInfo &info)
{
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(pathString(file).c_str(), ZIP_RDONLY, &error));
    if (!zip) {
        // Running out of memory says nothing about the file, so it is not reported as a damaged
        // one.
        if (error == ZIP_ER_MEMORY)
            throw std::bad_alloc();
        throw ReportError(file, ReportProblem::DamagedZip);
    }
    const SheetParts parts = sheetParts(zip.get(), file);
    const std::vector<QString> shared = sharedStrings(zip.get(), file, parts.sharedStrings);
    {
        PartReader sheet(zip.get(), file, parts.sheet, report_limits::kMaxSheetBytes);
        SheetRows(sheet, shared, tree, file).read();
    }
    info.date = workbookDate(zip.get(), file);
}

}  // namespace qm
