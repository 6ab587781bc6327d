// Quillmark — a CSV report read record by record, in pieces, never whole.
#include "report/ReportSources.h"

#include "report/ReportLimits.h"
#include "export/CsvText.h"
#include "formats/TextLines.h"
#include "os/FileError.h"

#include <cerrno>

#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

namespace tuning {
// The file is read in pieces of this many bytes.
constexpr std::size_t kReadChunk = 256 * 1024;
}  // namespace tuning

// A UTF-16 unit takes at most three bytes of UTF-8.
constexpr std::size_t kMaxFieldBytes = std::size_t(report_limits::kMaxCellChars) * 3;

// Reads strict CSV one record at a time: peek and get deliver bytes from the chunk, record splits
// them into fields, and hand turns these into cells for the tree. Only one chunk and one record
// are held at once. It keeps references to the path, the stream and the tree, which must outlive
// it.
class CsvRecords {
public:
    CsvRecords(const std::filesystem::path &file, std::istream &in, ReportTree &tree)
        : m_file(file), m_in(in), m_tree(tree), m_chunk(tuning::kReadChunk)
    {
    }

    void read();

private:
    int peek();
    int get();

    void skipByteOrderMark();

    [[noreturn]] void fail(const QString &what) const;

    void add(std::string &field, int c);

    // One record into m_fields, its CRLF read.
    void record();

    void hand();

    const std::filesystem::path &m_file;
    std::istream &m_in;
    ReportTree &m_tree;
    std::vector<char> m_chunk;
    // The next byte and the end of those read; equal means the chunk is used up, as at the start.
    std::size_t m_at = 0, m_size = 0;
    std::vector<std::string> m_fields;  // kept between records, so their buffers are reused
    // Fields of the current record; m_fields may be longer, with leftovers of a wider one.
    std::size_t m_count = 0;
    std::vector<QString> m_cells;
    int m_line = 0;  // records handed on
};

void CsvRecords::read()
{
    skipByteOrderMark();
    int c;
    while ((c = peek()) >= 0) {
        record();
        hand();
    }
    // Reached with nothing handed on when the file is empty or holds a byte order mark alone.
    if (m_line == 0)
        throw ReportError(m_file, ReportProblem::NotReport, 1);
}

int CsvRecords::peek()
{
    if (m_at == m_size) {
        m_in.read(m_chunk.data(), std::streamsize(m_chunk.size()));
        // The last piece is usually short, which sets the stream's fail bit; so gcount tells what
        // came, and only bad() means a read error.
        m_size = std::size_t(m_in.gcount());
        m_at = 0;
        if (m_in.bad())
            throw platform::FileError(platform::FileOp::Read, m_file, EIO);
        if (m_size == 0)
            return -1;
    }
    // Unsigned, so that byte 0xFF gives 255 and not the -1 that marks the end.
    return static_cast<unsigned char>(m_chunk[m_at]);
}

int CsvRecords::get()
{
    const int c = peek();
    if (c >= 0)
        ++m_at;
    return c;
}

void CsvRecords::skipByteOrderMark()
{
    for (const char b : platform::kUtf8Bom) {
        if (peek() != static_cast<unsigned char>(b))
            return;
        get();
    }
}

[[noreturn]] void CsvRecords::fail(const QString &what) const
{
    // A file whose first record is no CSV is no report of ours at all.
    if (m_line == 0)
        throw ReportError(m_file, ReportProblem::NotReport, 1);
    // m_line counts finished records, so the one being read is m_line + 1. It is no line of the
    // file once a quoted field holds a line break.
    throw ReportError(m_file, ReportProblem::BadCsv, m_line + 1, what);
}

void CsvRecords::add(std::string &field, int c)
{
    // Checked before the byte is added: a quote left open cannot draw the rest of a huge file into
    // memory.
    if (field.size() >= kMaxFieldBytes)
        throw ReportError(m_file, ReportProblem::TooLarge, m_line + 1,
                          u"%1 行目の欄が %2 バイトを超えています"_s.arg(m_line + 1).arg(kMaxFieldBytes));
    field += char(c);
}

// Each turn of the loop reads one field and what ends it. A comma always opens another field, so
// "a," before CR LF gives two, the second empty, and an empty line gives one empty field.
void CsvRecords::record()
{
    std::size_t count = 0;
    for (;;) {
        if (count == m_fields.size())
            m_fields.emplace_back();
        std::string &field = m_fields[count++];
        field.clear();
        if (count > std::size_t(report_limits::kMaxRowCells))
            throw ReportError(m_file, ReportProblem::TooLarge, m_line + 1,
                              u"%1 行目の欄が %2 個を超えています"_s.arg(m_line + 1).arg(report_limits::kMaxRowCells));
        int c = peek();
        if (c == '"') {
            get();
            for (;;) {
                c = get();
                if (c < 0)
                    fail(u"引用符が閉じられないまま終わっています"_s);
                if (c == '"') {
                    // A doubled quote is consumed as a pair and added once; a single one closes
                    // the field. Commas and line breaks before that are plain text.
                    if (peek() != '"')
                        break;
                    get();
                }
                add(field, c);
            }
            c = peek();
            if (c >= 0 && c != ',' && c != '\r')
                fail(u"閉じた引用符の後に文字があります"_s);
        } else {
            // Stops at a bare LF as well, so that it is reported as a wrong line break and not
            // taken into the field.
            while ((c = peek()) >= 0 && c != ',' && c != '\r' && c != '\n') {
                if (c == '"')
                    fail(u"引用符で囲まれていない欄に引用符があります"_s);
                add(field, get());
            }
        }
        c = get();
        if (c == ',')
            continue;
        // After a lone CR `c` is still '\r', so the message below names the line break, not the
        // end of the file.
        if (c == '\r' && get() == '\n')
            break;
        fail(c < 0 ? u"最後の行が改行（CR LF）で終わっていません"_s : u"改行が CR LF ではありません"_s);
    }
    m_count = count;
}

void CsvRecords::hand()
{
    m_cells.resize(m_count);
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::string &field = m_fields[i];
        // Bytes that are not UTF-8 become U+FFFD here.
        QString text = QString::fromUtf8(field.data(), qsizetype(field.size()));
        // The writer's "'" before a text that would run as a formula.
        if (text.size() > 1 && text[0] == QLatin1Char(kCsvFormulaGuard) && startsCsvFormula(QStringView(text).mid(1)))
            text.remove(0, 1);
        m_cells[i] = std::move(text);
    }
    // Counted before handing on, so the header is 1 and the first row 2.
    ++m_line;
    if (m_line == 1)
        m_tree.header(m_cells);
    else
        m_tree.row(m_line, m_cells);
}

}  // namespace

// `file` serves the error messages only. The stream must deliver CR LF untranslated, as record
// accepts no other line end.
void readCsvRows(const std::filesystem::path &file, std::istream &in, ReportTree &tree)
{
    CsvRecords(file, in, tree).read();
}

}  // namespace qm
