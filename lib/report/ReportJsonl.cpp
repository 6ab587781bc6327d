// Quillmark — an earlier report in JSON Lines read back: one object a line, as the command writes
// them, the path's real bytes from path_bytes when the names are not UTF-8.
#include "report/ReportSources.h"

#include "report/ReportCompare.h"
#include "report/ReportLimits.h"
#include "report/ReportTime.h"
#include "os/PathRules.h"
#include "formats/FlatJson.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {

constexpr int kSecondsPerMinute = 60, kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerDay = 86400;
// A line longer than this is no line of ours: a path of the deepest search's longest names.
constexpr std::size_t kMaxLineBytes = std::size_t(4) << 20;

// Reads `count` digits at `i` into `value`.
bool digits(const std::string &s, std::size_t &i, int count, std::int64_t &value)
{
    value = 0;
    for (int n = 0; n < count; ++n, ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// "2026-12-18T11:22:33+09:00" (a signed year of five digits past 9999 or before 0, an offset
// with seconds for the old local mean times): the wall clock's minute and the moment in UTC.
bool parseTime(const std::string &s, std::int64_t &wallMinute, std::int64_t &utcSecond)
{
    std::size_t i = 0;
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offH = 0, offM = 0, offS = 0;
    bool negativeYear = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negativeYear = s[0] == '-';
        ++i;
        if (!digits(s, i, 5, year))
            return false;
    } else if (!digits(s, i, 4, year)) {
        return false;
    }
    if (negativeYear)
        year = -year;
    auto sep = [&](char c) { return i < s.size() && s[i++] == c; };
    if (!sep('-') || !digits(s, i, 2, month) || !sep('-') || !digits(s, i, 2, day) || !sep('T')
        || !digits(s, i, 2, hour) || !sep(':') || !digits(s, i, 2, minute) || !sep(':') || !digits(s, i, 2, second))
        return false;
    if (i >= s.size() || (s[i] != '+' && s[i] != '-'))
        return false;
    const int sign = s[i++] == '-' ? -1 : 1;
    if (!digits(s, i, 2, offH) || !sep(':') || !digits(s, i, 2, offM))
        return false;
    if (i < s.size() && (!sep(':') || !digits(s, i, 2, offS)))
        return false;
    if (i != s.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    const std::int64_t localSeconds = report_time::daysFromCivil(year, int(month), int(day)) * kSecondsPerDay +
                                      hour * kSecondsPerHour + minute * kSecondsPerMinute + second;
    wallMinute = (localSeconds - second) / kSecondsPerMinute;
    utcSecond = localSeconds - sign * (offH * kSecondsPerHour + offM * kSecondsPerMinute + offS);
    return true;
}

class JsonlReader {
public:
    JsonlReader(const std::filesystem::path &file, ReportInfo &info, const std::function<void(ReportEntry &&)> &onEntry)
        : m_file(file), m_info(info), m_onEntry(onEntry)
    {
    }

    // The line's entry, checked on its own; false for a line to skip. Touches nothing the
    // placing does: it runs on a thread of its own.
    bool parse(int number, const std::string &text, ReportEntry &entry)
    {
        if (const std::optional<std::size_t> fault = platform::parseFlatJsonObject(text, m_object))
            fail(number, u"%1 バイト目から JSON のオブジェクトとして読めません"_s.arg(*fault + 1));
        using Type = platform::FlatJsonValue::Type;
        findFields();
        const Fields &f = m_fields;
        if (f.state && f.state->text == stateKey(RowState::Removed))
            return false;  // a compared report's line of OLD's, not of its search
        // Several folders' lines name their folder; one comparison takes one folder's.
        if (f.root || f.rootBytes)
            throw ReportError(m_file, ReportProblem::SeveralFolders, number);
        entry.line = number;
        pathOf(number, f.path, f.pathBytes, entry.path);
        const auto *kind = f.kind;
        if (!kind || kind->type != Type::String || (kind->text != "file" && kind->text != "folder"))
            fail(number, u"kind が \"file\" でも \"folder\" でもありません"_s);
        entry.kind = kind->text == "folder" ? EntryKind::Folder : EntryKind::File;
        const auto *depth = f.depth;
        const std::optional<std::uint64_t> depthValue = depth ? wholeNumber(*depth) : std::nullopt;
        if (!depthValue || *depthValue < 1 || *depthValue > std::uint64_t(report_limits::kMaxRowCells))
            fail(number, u"depth が 1 以上の整数ではありません"_s);
        entry.depth = int(*depthValue);
        return true;
    }

    // The rest of the line's fields, after the entry has its place. The line's own checks
    // come in the order they always did: its place before its size and time.
    void finishParse(int number, ReportEntry &entry)
    {
        using Type = platform::FlatJsonValue::Type;
        if (const auto *size = m_fields.size) {
            entry.size = wholeNumber(*size);
            if (!entry.size)
                fail(number, u"size が 0 以上の整数ではありません"_s);
        }
        if (const auto *time = m_fields.time) {
            std::int64_t minute = 0, second = 0;
            if (time->type != Type::String || !parseTime(time->text, minute, second))
                fail(number, u"time が ISO 8601 の日時（2026-12-18T11:22:33+09:00 の形）ではありません"_s);
            // Its room used again, as Latin-1 (the time is ASCII once it parsed).
            entry.stamp.resize(qsizetype(time->text.size()));
            QChar *to = entry.stamp.data();
            for (const char c : time->text)
                *to++ = QLatin1Char(c);
            entry.stampMinute = minute;
            entry.stampSecond = second;
        }
    }

    // After checkPlace: what the report says of itself, and the entry handed on.
    void place(ReportEntry &&entry)
    {
        if (entry.stampSecond)
            m_info.timeStamps = true;
        m_info.maxDepth = std::max(m_info.maxDepth, entry.depth);
        m_info.columns = std::max(m_info.columns, entry.depth);
        ++m_info.entries;
        m_onEntry(std::move(entry));
    }

    // The entry's folder must be the folder of its depth above it, as the search lists them.
    void checkPlace(int number, const ReportEntry &entry)
    {
        const std::size_t d = std::size_t(entry.depth);
        if (d > m_folders.size() + 1)
            throw ReportError(m_file, ReportProblem::DepthJump, number);
        m_folders.resize(d - 1);
        const std::string &parent = m_folders.empty() ? std::string() : m_folders.back();
        const std::size_t cut = entry.path.rfind(platform::pathSeparator());
        const std::string_view folder = cut == std::string::npos ? std::string_view()
                                                                   : std::string_view(entry.path).substr(0, cut);
        if (folder != parent || (cut != std::string::npos && cut + 1 == entry.path.size()))
            throw ReportError(m_file, ReportProblem::AncestorsDiffer, number);
        if (entry.kind == EntryKind::Folder)
            m_folders.push_back(entry.path);
    }

private:
    // The fields read, each the first of its key in the line, else null.
    struct Fields {
        const platform::FlatJsonValue *state, *root, *rootBytes, *path, *pathBytes, *kind, *depth, *size, *time;
    };

    // m_fields from the line's fields in one pass: a look-up of each key went over them all.
    void findFields()
    {
        using Field = const platform::FlatJsonValue *Fields::*;
        static constexpr std::pair<std::string_view, Field> kKeys[] = {
            {"path", &Fields::path},   {"kind", &Fields::kind},         {"depth", &Fields::depth},
            {"size", &Fields::size},   {"time", &Fields::time},         {"state", &Fields::state},
            {"root", &Fields::root},   {"root_bytes", &Fields::rootBytes}, {"path_bytes", &Fields::pathBytes},
        };
        m_fields = {};
        for (const auto &[key, value] : m_object)
            for (const auto &[name, field] : kKeys)
                if (key == name) {
                    if (!(m_fields.*field))
                        m_fields.*field = &value;
                    break;
                }
    }

    [[noreturn]] void fail(int number, const QString &detail) const
    {
        throw ReportError(m_file, ReportProblem::BadJsonl, number, detail);
    }

    // A number of digits alone, as the command writes counts.
    static std::optional<std::uint64_t> wholeNumber(const platform::FlatJsonValue &v)
    {
        std::uint64_t n = 0;
        const char *begin = v.text.data(), *end = begin + v.text.size();
        if (v.type != platform::FlatJsonValue::Type::Number || v.text.empty() || v.text[0] == '-')
            return std::nullopt;
        const auto [at, ec] = std::from_chars(begin, end, n);
        if (ec != std::errc() || at != end)
            return std::nullopt;
        return n;
    }

    // The real bytes, the names joined with the system's separator, into `bytes` (its room
    // used again).
    void pathOf(int number, const platform::FlatJsonValue *path, const platform::FlatJsonValue *raw,
                std::string &bytes) const
    {
        using Type = platform::FlatJsonValue::Type;
        if (!path || path->type != Type::String || path->text.empty())
            fail(number, u"path がありません"_s);
        bytes.assign(path->text);
        if (raw) {
            const auto decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromRawData(raw->text.data(), qsizetype(raw->text.size())),
                QByteArray::AbortOnBase64DecodingErrors);
            if (raw->type != Type::String || !decoded)
                fail(number, u"path_bytes が Base64 ではありません"_s);
            bytes = decoded.decoded.toStdString();
        }
        if (platform::pathSeparator() != '/')
            std::replace(bytes.begin(), bytes.end(), '/', platform::pathSeparator());
    }

    const std::filesystem::path &m_file;
    ReportInfo &m_info;
    const std::function<void(ReportEntry &&)> &m_onEntry;
    std::vector<std::string> m_folders;  // index = depth - 1: the folders above the next line
    platform::FlatJsonObject m_object;   // the line's fields, kept for their room
    Fields m_fields{};                   // into m_object
};

}  // namespace

namespace {

namespace tuning {
// Lines read and parsed ahead, in batches, while the entries before them find their places:
// few hand-overs, and a few megabytes at most in between.
constexpr std::size_t kBatchLines = 4096;
constexpr std::size_t kBatchesAhead = 4;
// The file is read in blocks of this size: few calls, little memory.
constexpr std::size_t kReadBlock = std::size_t(1) << 20;
}  // namespace tuning

// A line's entry, or the fault that ends the reading: before its place is checked (early) or
// after (late), as the line's own checks go.
struct ParsedLine {
    int number = 0;
    ReportEntry entry;
    std::exception_ptr early, late;
};

struct Batch {
    std::vector<ParsedLine> lines;
    bool last = false;
};

// Reads and parses the lines in order, a batch at a time.
class LineSource {
public:
    LineSource(const std::filesystem::path &file, std::istream &in, JsonlReader &reader)
        : m_file(file), m_in(in), m_reader(reader)
    {
    }

    // The next lines into `batch`, a spent one whose entries' room is used again.
    void next(Batch &batch)
    {
        std::size_t count = 0;
        while (!m_ended && count < tuning::kBatchLines) {
            if (count == batch.lines.size())
                batch.lines.emplace_back();
            ParsedLine &line = batch.lines[count];
            line.entry.size.reset();
            line.entry.stamp.resize(0);
            line.entry.stampMinute.reset();
            line.entry.stampSecond.reset();
            line.early = line.late = nullptr;
            count += read(line);
        }
        batch.lines.resize(count);
        batch.last = m_ended;
    }

private:
    // The next line into m_text without its LF, read a block at a time; false at the end.
    // m_unterminated: the file ended first. A line past kMaxLineBytes is cut there.
    bool nextLine()
    {
        m_text.clear();
        bool any = false;
        for (;;) {
            if (m_at == m_have) {
                m_in.read(m_block.data(), std::streamsize(m_block.size()));
                m_have = std::size_t(m_in.gcount());
                m_at = 0;
                if (m_have == 0)
                    break;
            }
            const char *from = m_block.data() + m_at;
            const auto *lf = static_cast<const char *>(std::memchr(from, '\n', m_have - m_at));
            const std::size_t length = lf ? std::size_t(lf - from) : m_have - m_at;
            m_text.append(from, length);
            any = true;
            m_at += length + (lf ? 1 : 0);
            if (lf || m_text.size() > kMaxLineBytes) {
                m_unterminated = false;
                return true;
            }
        }
        m_unterminated = true;
        return any;
    }

    // One line into `line`; false when there is none to hand on.
    bool read(ParsedLine &line)
    {
        try {
            if (!nextLine()) {
                m_ended = true;
                if (m_in.bad())
                    throw ReportError(m_file, ReportProblem::BadJsonl, m_number + 1, u"読み込めません"_s);
                return false;
            }
            line.number = ++m_number;
            if (m_text.size() > kMaxLineBytes)
                throw ReportError(m_file, ReportProblem::BadJsonl, m_number, u"行が長すぎます"_s);
            if (m_unterminated)
                throw ReportError(m_file, ReportProblem::BadJsonl, m_number, u"改行（LF）で終わっていません"_s);
            if (!m_reader.parse(m_number, m_text, line.entry))
                return false;
        } catch (...) {
            line.early = std::current_exception();
            m_ended = true;
            return true;
        }
        try {
            m_reader.finishParse(m_number, line.entry);
        } catch (...) {
            line.late = std::current_exception();
            m_ended = true;
        }
        return true;
    }

    const std::filesystem::path &m_file;
    std::istream &m_in;
    JsonlReader &m_reader;
    std::vector<char> m_block = std::vector<char>(tuning::kReadBlock);
    std::size_t m_at = 0, m_have = 0;
    std::string m_text;
    int m_number = 0;
    bool m_ended = false, m_unterminated = false;
};

// The batches made on a thread of their own, handed over in order; stopped when dropped.
class BatchesAhead {
public:
    explicit BatchesAhead(LineSource &source) : m_source(source)
    {
        try {
            m_thread = std::thread([this] { work(); });
        } catch (const std::system_error &) {
            // No thread to be had: the batches are made as they are taken.
        }
    }
    ~BatchesAhead()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    BatchesAhead(const BatchesAhead &) = delete;
    BatchesAhead &operator=(const BatchesAhead &) = delete;

    // Hands a batch taken back, to be freed where it was made: a free on another thread
    // than the allocation's costs a lock each.
    void giveBack(Batch &&batch)
    {
        if (!m_thread.joinable()) {
            m_inline = std::move(batch);
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_spent.push_back(std::move(batch));
    }

    Batch take()
    {
        if (!m_thread.joinable()) {
            m_source.next(m_inline);
            return std::move(m_inline);
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_ready.empty(); });
        Batch batch = std::move(m_ready.front());
        m_ready.pop_front();
        m_changed.notify_all();
        return batch;
    }

private:
    void work()
    {
        for (bool last = false; !last;) {
            Batch batch;
            {
                const std::lock_guard lock(m_mutex);
                if (!m_spent.empty()) {
                    batch = std::move(m_spent.front());
                    m_spent.pop_front();
                }
            }
            m_source.next(batch);
            last = batch.last;
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || m_ready.size() < tuning::kBatchesAhead; });
            if (m_stop)
                return;
            m_ready.push_back(std::move(batch));
            m_changed.notify_all();
        }
    }

    LineSource &m_source;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_ready, m_spent;
    Batch m_inline;  // without a thread: the one batch, used again
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

void readJsonlRows(const std::filesystem::path &file, std::istream &in, ReportInfo &info,
                   const std::function<void(ReportEntry &&)> &onEntry)
{
    JsonlReader reader(file, info, onEntry);
    LineSource source(file, in, reader);
    BatchesAhead ahead(source);
    for (bool last = false; !last;) {
        Batch batch = ahead.take();
        last = batch.last;
        for (ParsedLine &line : batch.lines) {
            if (line.early)
                std::rethrow_exception(line.early);
            reader.checkPlace(line.number, line.entry);
            if (line.late)
                std::rethrow_exception(line.late);
            reader.place(std::move(line.entry));
        }
        ahead.giveBack(std::move(batch));
    }
}

}  // namespace qm
