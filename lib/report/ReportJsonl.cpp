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
#include <limits>
#include <string>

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

    void line(int number, const std::string &text)
    {
        if (const std::optional<std::size_t> fault = platform::parseFlatJsonObject(text, m_object))
            fail(number, u"%1 バイト目から JSON のオブジェクトとして読めません"_s.arg(*fault + 1));
        using Type = platform::FlatJsonValue::Type;
        auto field = [&](std::string_view key) { return platform::flatJsonField(m_object, key); };
        if (const auto *state = field("state"); state && state->text == stateKey(RowState::Removed))
            return;  // a compared report's line of OLD's, not of its search
        ReportEntry entry;
        entry.line = number;
        entry.path = pathOf(number, field("path"), field("path_bytes"));
        const auto *kind = field("kind");
        if (!kind || kind->type != Type::String || (kind->text != "file" && kind->text != "folder"))
            fail(number, u"kind が \"file\" でも \"folder\" でもありません"_s);
        entry.kind = kind->text == "folder" ? EntryKind::Folder : EntryKind::File;
        const auto *depth = field("depth");
        const std::optional<std::uint64_t> depthValue = depth ? wholeNumber(*depth) : std::nullopt;
        if (!depthValue || *depthValue < 1 || *depthValue > std::uint64_t(report_limits::kMaxRowCells))
            fail(number, u"depth が 1 以上の整数ではありません"_s);
        entry.depth = int(*depthValue);
        checkPlace(number, entry);
        if (const auto *size = field("size")) {
            entry.size = wholeNumber(*size);
            if (!entry.size)
                fail(number, u"size が 0 以上の整数ではありません"_s);
        }
        if (const auto *time = field("time")) {
            std::int64_t minute = 0, second = 0;
            if (time->type != Type::String || !parseTime(time->text, minute, second))
                fail(number, u"time が ISO 8601 の日時（2026-12-18T11:22:33+09:00 の形）ではありません"_s);
            entry.stamp = QString::fromLatin1(time->text.data(), qsizetype(time->text.size()));
            entry.stampMinute = minute;
            entry.stampSecond = second;
            m_info.timeStamps = true;
        }
        m_info.maxDepth = std::max(m_info.maxDepth, entry.depth);
        m_info.columns = std::max(m_info.columns, entry.depth);
        ++m_info.entries;
        m_onEntry(std::move(entry));
    }

private:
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

    // The real bytes, the names joined with the system's separator.
    std::string pathOf(int number, const platform::FlatJsonValue *path, const platform::FlatJsonValue *raw) const
    {
        using Type = platform::FlatJsonValue::Type;
        if (!path || path->type != Type::String || path->text.empty())
            fail(number, u"path がありません"_s);
        std::string bytes = path->text;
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
        return bytes;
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
        const std::string folder = cut == std::string::npos ? std::string() : entry.path.substr(0, cut);
        if (folder != parent || (cut != std::string::npos && cut + 1 == entry.path.size()))
            throw ReportError(m_file, ReportProblem::AncestorsDiffer, number);
        if (entry.kind == EntryKind::Folder)
            m_folders.push_back(entry.path);
    }

    const std::filesystem::path &m_file;
    ReportInfo &m_info;
    const std::function<void(ReportEntry &&)> &m_onEntry;
    std::vector<std::string> m_folders;  // index = depth - 1: the folders above the next line
    platform::FlatJsonObject m_object;   // the line's fields, kept for their room
};

}  // namespace

void readJsonlRows(const std::filesystem::path &file, std::istream &in, ReportInfo &info,
                   const std::function<void(ReportEntry &&)> &onEntry)
{
    JsonlReader reader(file, info, onEntry);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.size() > kMaxLineBytes)
            throw ReportError(file, ReportProblem::BadJsonl, number, u"行が長すぎます"_s);
        if (in.eof())
            throw ReportError(file, ReportProblem::BadJsonl, number, u"改行（LF）で終わっていません"_s);
        reader.line(number, text);
    }
    if (in.bad())
        throw ReportError(file, ReportProblem::BadJsonl, number + 1, u"読み込めません"_s);
}

}  // namespace qm
