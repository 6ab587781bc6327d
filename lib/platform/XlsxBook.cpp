// Quillmark — a one-sheet workbook built in memory and written as an .xlsx file with libxlsxwriter.
#include "platform/XlsxBook.h"

#include "platform/Utf8.h"

#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

namespace qm::platform {

namespace {

bool isHex(char16_t ch)
{
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

std::size_t codePoints(std::string_view utf8)
{
    return std::count_if(utf8.begin(), utf8.end(), [](char ch) { return (ch & 0xC0) != 0x80; });
}

// One cell reference: optional "$", 1 to 3 letters, optional "$", a row number.
bool parseCell(std::u16string_view name, int &col, int &row)
{
    std::size_t i = 0;
    if (i < name.size() && name[i] == u'$')
        ++i;
    col = 0;
    const std::size_t letters = i;
    while (i < name.size() && i - letters < 3) {
        char16_t ch = name[i];
        if (ch >= u'a' && ch <= u'z')
            ch = char16_t(ch - u'a' + u'A');
        if (ch < u'A' || ch > u'Z')
            break;
        col = col * 26 + (ch - u'A' + 1);
        ++i;
    }
    if (i == letters || col > kSheetColumns)
        return false;
    if (i < name.size() && name[i] == u'$')
        ++i;
    const std::size_t digits = i;
    long long value = 0;
    while (i < name.size() && name[i] >= u'0' && name[i] <= u'9' && value <= kSheetRows)
        value = value * 10 + (name[i++] - u'0');
    if (i == digits || i != name.size() || value < 1 || value > kSheetRows)
        return false;
    row = static_cast<int>(value);
    return true;
}

}  // namespace

CellRect rangeBetween(std::u16string_view first, std::u16string_view last)
{
    int c0, r0, c1, r1;
    if (!parseCell(first, c0, r0) || !parseCell(last, c1, r1))
        throw ExcelError("bad range " + xlsxText(first) + ':' + xlsxText(last));
    return {std::min(c0, c1) - 1, std::min(r0, r1) - 1, std::max(c0, c1) - 1, std::max(r0, r1) - 1};
}

std::string xlsxText(std::u16string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t at = i;
        char32_t cp = nextCodePoint(text, i);
        if (cp == 0xFFFE || cp == 0xFFFF)
            cp = 0xFFFD;
        if (cp < 0x20 && cp != u'\t' && cp != u'\n') {
            out += "_x00";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xF];
            out += '_';
        } else if (cp == u'_' && at + 6 < n && text[at + 1] == u'x' && isHex(text[at + 2]) && isHex(text[at + 3])
                   && isHex(text[at + 4]) && isHex(text[at + 5]) && text[at + 6] == u'_') {
            out += "_x005F_";
        } else {
            appendUtf8(out, cp);
        }
    }
    return out;
}

struct XlsxBook::Impl {
    enum class Kind { Text, Number, Currency };
    // One Value write; the cells it still owns are listed in the column runs.
    struct Block {
        CellRect rect;
        Kind kind = Kind::Text;
        std::string chars;                // texts, each ended by a NUL
        std::vector<std::size_t> starts;  // where each text begins in chars
        std::vector<double> numbers;
    };
    // Rows row0..row1 of one column take their values from one block.
    struct Run {
        int row0, row1;
        std::size_t block;
    };

    std::vector<Block> blocks;
    std::vector<std::vector<Run>> columns;
    std::vector<std::pair<CellRect, std::string>> fonts;  // later entries win
    std::map<int, int> widths;

    void checkShape(const CellRect &rect, int rows, int cols) const
    {
        if (rows != rect.rows() || cols != rect.cols())
            throw ExcelError("Value: an array of " + std::to_string(rows) + " x " + std::to_string(cols)
                             + " for a range of " + std::to_string(rect.rows()) + " x "
                             + std::to_string(rect.cols()));
    }

    void add(Block &&block)
    {
        const std::size_t index = blocks.size();
        const CellRect &rect = block.rect;
        if (columns.size() <= std::size_t(rect.col1))
            columns.resize(rect.col1 + 1);
        for (int c = rect.col0; c <= rect.col1; ++c) {
            std::vector<Run> kept;
            for (const Run &run : columns[c]) {
                if (run.row1 < rect.row0 || run.row0 > rect.row1) {
                    kept.push_back(run);
                    continue;
                }
                if (run.row0 < rect.row0)
                    kept.push_back({run.row0, rect.row0 - 1, run.block});
                if (run.row1 > rect.row1)
                    kept.push_back({rect.row1 + 1, run.row1, run.block});
            }
            kept.push_back({rect.row0, rect.row1, index});
            std::sort(kept.begin(), kept.end(), [](const Run &a, const Run &b) { return a.row0 < b.row0; });
            columns[c] = std::move(kept);
        }
        blocks.push_back(std::move(block));
    }

    template <typename T, typename Convert>
    void addNumbers(const CellRect &rect, const ValueArray<T> &values, Kind kind, Convert convert)
    {
        checkShape(rect, values.rows, values.cols);
        Block block{rect, kind, {}, {}, {}};
        block.numbers.reserve(values.items.size());
        for (const T &value : values.items)
            block.numbers.push_back(convert(value));
        add(std::move(block));
    }
};

XlsxBook::XlsxBook() : d(std::make_unique<Impl>()) {}
XlsxBook::~XlsxBook() = default;

void XlsxBook::setFontName(const CellRect &rect, std::u16string_view name)
{
    // The file format's limit; libxlsxwriter would cut longer names, possibly inside a character.
    if (name.empty() || name.size() > std::size_t(kMaxFontName))
        throw ExcelError("font name of " + std::to_string(name.size()) + " characters");
    d->fonts.emplace_back(rect, xlsxText(name));
}

void XlsxBook::setColumnWidth(const CellRect &rect, std::int32_t width)
{
    if (width < 0)
        throw ExcelError("ColumnWidth " + std::to_string(width) + " is negative");
    for (int c = rect.col0; c <= rect.col1; ++c)
        d->widths[c] = std::min(width, kMaxColumnWidth);
}

void XlsxBook::setValue(const CellRect &rect, const TextArray &values)
{
    d->checkShape(rect, values.rows, values.cols);
    Impl::Block block{rect, Impl::Kind::Text, {}, {}, {}};
    block.starts.reserve(values.items.size());
    for (std::u16string_view text : values.items) {
        const std::size_t start = block.chars.size();
        if (text.size() > std::size_t(kMaxCellText))
            throw ExcelError("Value: a text of " + std::to_string(text.size()) + " characters is longer than a cell holds");
        block.chars += xlsxText(text);
        // Escapes count against the limit too, as the file stores them.
        if (codePoints(std::string_view(block.chars).substr(start)) > std::size_t(kMaxCellText))
            throw ExcelError("Value: a text is longer than a cell holds once its control characters are escaped");
        block.chars += '\0';
        block.starts.push_back(start);
    }
    d->add(std::move(block));
}

void XlsxBook::setValue(const CellRect &rect, const Int32Array &values)
{
    d->addNumbers(rect, values, Impl::Kind::Number, [](std::int32_t v) { return double(v); });
}

void XlsxBook::setValue(const CellRect &rect, const CurrencyArray &values)
{
    d->addNumbers(rect, values, Impl::Kind::Currency,
                  [](Currency v) { return double(static_cast<long double>(v.scaled) / 10000.0L); });
}

namespace {

// Frees a workbook that was not closed, so that failing writes leak nothing.
struct WorkbookOwner {
    lxw_workbook *book;
    ~WorkbookOwner()
    {
        if (book)
            lxw_workbook_free(book);
    }
};

[[noreturn]] void fail(const std::filesystem::path &file, const std::string &what, lxw_error error)
{
    throw std::runtime_error("cannot write " + file.string() + ": " + what + " (" + lxw_strerror(error) + ')');
}

std::uint32_t le16(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}

std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The name of an XML part's root element, from the start of the part.
std::string rootElement(const std::string &head)
{
    std::size_t i = 0;
    while ((i = head.find('<', i)) != std::string::npos) {
        if (i + 1 < head.size() && head[i + 1] != '?' && head[i + 1] != '!') {
            const std::size_t end = head.find_first_of(" />\r\n\t", i + 1);
            return end == std::string::npos ? std::string() : head.substr(i + 1, end - i - 1);
        }
        ++i;
    }
    return {};
}

// libxlsxwriter does not check its writes to its temporary files, so a full disk can leave a
// well-formed zip holding cut-off parts. Every entry is therefore inflated and checked: its CRC and
// size, and for XML parts the closing tag of the root element.
void verifyWorkbookFile(const std::filesystem::path &file)
{
    auto bad = [&](const std::string &why) {
        throw std::runtime_error("cannot write " + file.string() + ": the file is incomplete (" + why + ')');
    };
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        bad("unreadable");
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 22 || le32(data + size - 22) != 0x06054b50)
        bad("no end record");
    const unsigned char *end = data + size - 22;
    const std::uint32_t entries = le16(end + 10);
    std::size_t dir = le32(end + 16);
    if (entries == 0)
        bad("no entries");
    for (std::uint32_t n = 0; n < entries; ++n) {
        if (dir + 46 > size || le32(data + dir) != 0x02014b50)
            bad("bad directory");
        const unsigned char *h = data + dir;
        const std::uint32_t method = le16(h + 10), crc = le32(h + 16), packed = le32(h + 20), plain = le32(h + 24);
        const std::size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
        const std::size_t local = le32(h + 42);
        const std::string name(reinterpret_cast<const char *>(h + 46), std::min(nameLen, size - dir - 46));
        dir += 46 + nameLen + extraLen + commentLen;
        if (local + 30 > size || le32(data + local) != 0x04034b50)
            bad(name);
        const std::size_t start = local + 30 + le16(data + local + 26) + le16(data + local + 28);
        if (start + packed > size || (method != 0 && method != 8))
            bad(name);

        z_stream z{};
        if (method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK)
            bad("zlib");
        std::string head, tail;
        uLong sum = crc32(0, nullptr, 0);
        std::size_t total = 0;
        auto take = [&](const unsigned char *p, std::size_t len) {
            sum = crc32(sum, p, uInt(len));
            total += len;
            if (head.size() < 512)
                head.append(reinterpret_cast<const char *>(p), std::min(len, 512 - head.size()));
            tail.append(reinterpret_cast<const char *>(p), len);
            if (tail.size() > 256)
                tail.erase(0, tail.size() - 256);
        };
        if (method == 0) {
            take(data + start, packed);
        } else {
            unsigned char chunk[65536];
            z.next_in = const_cast<unsigned char *>(data + start);
            z.avail_in = packed;
            int rc;
            do {
                z.next_out = chunk;
                z.avail_out = sizeof chunk;
                rc = inflate(&z, Z_NO_FLUSH);
                take(chunk, sizeof chunk - z.avail_out);
            } while (rc == Z_OK);
            inflateEnd(&z);
            if (rc != Z_STREAM_END)
                bad(name);
        }
        if (total != plain || sum != crc)
            bad(name);
        if (name.ends_with(".xml") || name.ends_with(".rels")) {
            const std::string root = rootElement(head);
            while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
                tail.pop_back();
            if (root.empty() || !tail.ends_with("</" + root + ">"))
                bad(name);
        }
    }
}

}  // namespace

void XlsxBook::save(const std::filesystem::path &file) const
{
    // Rows go out in order, so libxlsxwriter can stream them and keep memory flat for big sheets.
    const std::string tmpdir = file.parent_path().empty() ? std::string(".") : file.parent_path().string();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char *>(tmpdir.c_str());
    const std::string name = file.string();
    WorkbookOwner owner{workbook_new_opt(name.c_str(), &options)};
    if (!owner.book)
        fail(file, "no workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
    lxw_worksheet *sheet = workbook_add_worksheet(owner.book, nullptr);
    if (!sheet)
        fail(file, "no worksheet", LXW_ERROR_MEMORY_MALLOC_FAILED);

    for (const auto &[col, width] : d->widths) {
        if (lxw_error e = worksheet_set_column(sheet, col, col, width, nullptr))
            fail(file, "column width", e);
    }

    // One format per font name and number kind.
    std::map<std::pair<int, bool>, lxw_format *> formats;
    auto formatFor = [&](int font, bool currency) -> lxw_format * {
        if (font < 0 && !currency)
            return nullptr;
        lxw_format *&format = formats[{font, currency}];
        if (!format) {
            format = workbook_add_format(owner.book);
            if (!format)
                fail(file, "no format", LXW_ERROR_MEMORY_MALLOC_FAILED);
            if (font >= 0)
                format_set_font_name(format, d->fonts[font].second.c_str());
            if (currency)
                format_set_num_format(format, kCurrencyFormat);
        }
        return format;
    };

    int colBegin = kSheetColumns, colEnd = -1, rowEnd = -1;
    for (std::size_t c = 0; c < d->columns.size(); ++c) {
        if (d->columns[c].empty())
            continue;
        colBegin = std::min(colBegin, int(c));
        colEnd = std::max(colEnd, int(c));
        rowEnd = std::max(rowEnd, d->columns[c].back().row1);
    }
    for (const auto &[rect, name] : d->fonts) {
        colBegin = std::min(colBegin, rect.col0);
        colEnd = std::max(colEnd, rect.col1);
        rowEnd = std::max(rowEnd, rect.row1);
    }

    std::vector<std::size_t> cursor(std::max(colEnd + 1, 0), 0);
    for (int row = 0; row <= rowEnd; ++row) {
        for (int col = colBegin; col <= colEnd; ++col) {
            const Impl::Run *run = nullptr;
            if (std::size_t(col) < d->columns.size()) {
                const auto &runs = d->columns[col];
                std::size_t &k = cursor[col];
                while (k < runs.size() && runs[k].row1 < row)
                    ++k;
                if (k < runs.size() && runs[k].row0 <= row)
                    run = &runs[k];
            }
            int font = -1;
            for (int f = int(d->fonts.size()) - 1; f >= 0; --f) {
                if (d->fonts[f].first.contains(col, row)) {
                    font = f;
                    break;
                }
            }
            lxw_error e = LXW_NO_ERROR;
            if (run) {
                const Impl::Block &block = d->blocks[run->block];
                const std::size_t index = std::size_t(row - block.rect.row0) * block.rect.cols() + (col - block.rect.col0);
                const bool currency = block.kind == Impl::Kind::Currency;
                lxw_format *format = formatFor(font, currency);
                if (block.kind == Impl::Kind::Text)
                    e = worksheet_write_string(sheet, row, lxw_col_t(col), block.chars.data() + block.starts[index], format);
                else
                    e = worksheet_write_number(sheet, row, lxw_col_t(col), block.numbers[index], format);
            } else if (font >= 0) {
                e = worksheet_write_blank(sheet, row, lxw_col_t(col), formatFor(font, false));
            }
            if (e)
                fail(file, "cell row " + std::to_string(row + 1) + " column " + std::to_string(col + 1), e);
        }
    }

    lxw_workbook *book = std::exchange(owner.book, nullptr);
    if (lxw_error e = workbook_close(book))
        fail(file, "closing", e);
    verifyWorkbookFile(file);
}

}  // namespace qm::platform
