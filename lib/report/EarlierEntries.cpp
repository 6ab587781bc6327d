// Quillmark — an earlier report's entries held compactly for a comparison.
#include "report/EarlierEntries.h"

#include "report/ReportTime.h"
#include "os/PathRules.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

namespace qm {

namespace {

namespace tuning {
// Names go into chunks of this size: large enough that the chunks' own cost is nothing, small
// enough that the unused end of the last one is little. A longer name gets a chunk of its own.
constexpr std::size_t kNameChunkBytes = std::size_t(4) << 20;
// Slots per entry in the hash, as a fraction: three quarters full keeps linear probing short.
constexpr std::size_t kSlotsNumerator = 4, kSlotsDenominator = 3;
// Entries hashed ahead of their insertion: enough to hide a cache miss behind the work between.
constexpr std::int32_t kHashAhead = 8;
}  // namespace tuning

constexpr std::int64_t kSecondsPerMinute = 60, kSecondsPerHour = 3600, kSecondsPerDay = 86400;
constexpr std::int64_t kMinutesPerHour = 60, kMinutesPerDay = 1440;
constexpr int kLastFourDigitYear = 9999;
constexpr std::size_t kMostOffsets = 256;  // what the node's byte numbers
// "+12345-12-31T23:59:59+14:00:00" and more room.
constexpr std::size_t kIsoTextBytes = 48;

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Writes `value` as `width` digits at least (no sign); returns past them.
char *putDigits(char *out, std::int64_t value, int width)
{
    if (width == 2 && value < 100) {  // the most of them: months, days, hours, minutes
        *out++ = char('0' + value / 10);
        *out++ = char('0' + value % 10);
        return out;
    }
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (; n < width; --width)
        *out++ = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// The text the command writes for the moment `second` at `offset` seconds from UTC; its length.
// Made by hand: a formatted print of each took a fifth of a comparison's time.
std::size_t isoText(std::int64_t second, std::int32_t offset, char (&text)[kIsoTextBytes])
{
    constexpr int kYearDigits = 4, kWideYearDigits = 5;
    const std::int64_t local = second + offset;
    const std::int64_t days = floorDiv(local, kSecondsPerDay);
    const std::int64_t inDay = local - days * kSecondsPerDay;
    const report_time::CivilDate date = report_time::civilFromDays(days);
    const std::int64_t away = offset < 0 ? -std::int64_t(offset) : offset;
    char *out = text;
    if (date.year >= 0 && date.year <= kLastFourDigitYear) {
        out = putDigits(out, date.year, kYearDigits);
    } else {
        *out++ = date.year < 0 ? '-' : '+';
        out = putDigits(out, date.year < 0 ? -date.year : date.year, kWideYearDigits);
    }
    *out++ = '-';
    out = putDigits(out, date.month, 2);
    *out++ = '-';
    out = putDigits(out, date.day, 2);
    *out++ = 'T';
    out = putDigits(out, inDay / kSecondsPerHour, 2);
    *out++ = ':';
    out = putDigits(out, inDay % kSecondsPerHour / kSecondsPerMinute, 2);
    *out++ = ':';
    out = putDigits(out, inDay % kSecondsPerMinute, 2);
    *out++ = offset < 0 ? '-' : '+';
    out = putDigits(out, away / kSecondsPerHour, 2);
    *out++ = ':';
    out = putDigits(out, away % kSecondsPerHour / kSecondsPerMinute, 2);
    if (away % kSecondsPerMinute != 0) {
        *out++ = ':';
        out = putDigits(out, away % kSecondsPerMinute, 2);
    }
    return std::size_t(out - text);
}

// The offset at the end of an ISO 8601 text of the command's ("...T11:22:33+09:00[:ss]").
std::optional<std::int32_t> isoOffset(const QString &text)
{
    constexpr qsizetype kAfterT = 9;  // "T11:22:33" up to the offset's sign
    const qsizetype t = text.indexOf(u'T');
    const qsizetype at = t + kAfterT;
    if (t < 0 || at >= text.size() || (text[at] != u'+' && text[at] != u'-'))
        return std::nullopt;
    std::int64_t parts[3] = {0, 0, 0};
    int count = 0;
    for (qsizetype i = at + 1; i < text.size() && count < 3; ++count) {
        if (i + 2 > text.size() || !text[i].isDigit() || !text[i + 1].isDigit())
            return std::nullopt;
        parts[count] = (text[i].unicode() - u'0') * 10 + (text[i + 1].unicode() - u'0');
        i += 3;  // the digits and a colon
    }
    const std::int64_t away = parts[0] * kSecondsPerHour + parts[1] * kSecondsPerMinute + parts[2];
    return std::int32_t(text[at] == u'-' ? -away : away);
}

// The grid's text of the wall-clock `minute`: "2024.05.01 09" + separator + "30".
QString gridText(std::int64_t minute, const QString &separator)
{
    constexpr int kYearDigits = 4;
    const std::int64_t days = floorDiv(minute, kMinutesPerDay);
    const std::int64_t inDay = minute - days * kMinutesPerDay;
    const report_time::CivilDate date = report_time::civilFromDays(days);
    char head[kIsoTextBytes];
    char *out = head;
    if (date.year >= 0 && date.year <= kLastFourDigitYear) {
        out = putDigits(out, date.year, kYearDigits);
    } else {
        if (date.year < 0)
            *out++ = '-';
        out = putDigits(out, date.year < 0 ? -date.year : date.year, 1);
    }
    *out++ = '.';
    out = putDigits(out, date.month, 2);
    *out++ = '.';
    out = putDigits(out, date.day, 2);
    *out++ = ' ';
    out = putDigits(out, inDay / kMinutesPerHour, 2);
    char tail[2];
    putDigits(tail, inDay % kMinutesPerHour, 2);
    return QLatin1StringView(head, out - head) + separator + QLatin1StringView(tail, 2);
}

}  // namespace

EarlierEntries::EarlierEntries() : m_separator(platform::pathSeparator()) {}

std::string_view EarlierEntries::name(std::int32_t i) const
{
    const Node &n = node(i);
    const NameChunk &chunk = m_names[n.nameChunk];
    std::size_t stop = chunk.used;
    if (i + 1 < m_count) {
        const Node &after = node(i + 1);
        if (after.nameChunk == n.nameChunk)
            stop = after.nameAt;
    }
    return {chunk.bytes.get() + n.nameAt, stop - n.nameAt};
}

void EarlierEntries::storeName(Node &n, std::string_view name)
{
    if (m_names.empty() || m_names.back().room - m_names.back().used < name.size()) {
        if (m_names.size() > std::numeric_limits<std::uint16_t>::max())
            throw std::length_error("the earlier report's names");
        const std::size_t room = std::max(tuning::kNameChunkBytes, name.size());
        m_names.push_back({std::unique_ptr<char[]>(new char[room]), 0, room});  // untouched: no memory yet
    }
    NameChunk &chunk = m_names.back();
    std::copy(name.begin(), name.end(), chunk.bytes.get() + chunk.used);
    n.nameChunk = std::uint16_t(m_names.size() - 1);
    n.nameAt = std::uint32_t(chunk.used);
    chunk.used += name.size();
}

void EarlierEntries::storeStamp(Node &n, ReportEntry &entry)
{
    if (entry.stamp.isEmpty() && !entry.stampMinute && !entry.stampSecond)
        return;
    if (entry.stampSecond && entry.stampMinute) {
        // As the command writes it: the moment and its offset, one of a few.
        const std::optional<std::int32_t> offset = isoOffset(entry.stamp);
        auto known = offset ? std::find(m_offsets.begin(), m_offsets.end(), *offset) : m_offsets.end();
        if (offset && known == m_offsets.end() && m_offsets.size() < kMostOffsets)
            known = m_offsets.insert(m_offsets.end(), *offset);
        char text[kIsoTextBytes];
        const std::size_t length = known != m_offsets.end() ? isoText(*entry.stampSecond, *known, text) : 0;
        if (length && Node::fits(*entry.stampSecond)
            && *entry.stampMinute == floorDiv(*entry.stampSecond + *known, kSecondsPerMinute)
            && entry.stamp == QLatin1StringView(text, qsizetype(length))) {
            n.flags |= kIsoStamp;
            n.setStamp(*entry.stampSecond);
            n.offset = std::uint8_t(known - m_offsets.begin());
            return;
        }
    } else if (entry.stampMinute && !entry.stampSecond) {
        // The grid's: the minute, and the locale's time separator between hours and minutes.
        constexpr qsizetype kMinuteDigits = 2, kHourDigits = 2;
        if (m_timeSeparator.isEmpty()) {
            const qsizetype blank = entry.stamp.indexOf(u' ');
            const qsizetype from = blank + 1 + kHourDigits, to = entry.stamp.size() - kMinuteDigits;
            if (blank >= 0 && to > from)
                m_timeSeparator = entry.stamp.mid(from, to - from);
        }
        if (!m_timeSeparator.isEmpty() && Node::fits(*entry.stampMinute)
            && entry.stamp == gridText(*entry.stampMinute, m_timeSeparator)) {
            n.flags |= kGridStamp;
            n.setStamp(*entry.stampMinute);
            return;
        }
    }
    n.flags |= kOddStamp;
    n.setStamp(std::int64_t(m_oddStamps.size()));
    m_oddStamps.push_back({std::move(entry.stamp), entry.stampMinute, entry.stampSecond});
}

void EarlierEntries::add(ReportEntry &&entry)
{
    if (m_count == std::numeric_limits<std::int32_t>::max())
        throw std::length_error("the earlier report's entries");
    const std::int32_t index = m_count;
    if ((std::size_t(index) & kNodeMask) == 0) {
        m_nodes.push_back(std::make_unique<Node[]>(kNodeMask + 1));
        m_hashes.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kNodeMask + 1));
    }
    ++m_count;
    m_hashes.back()[std::size_t(index) & kNodeMask] = hashOf(entry.path);
    Node &n = node(index);
    // The folders deeper than or as deep as this entry end here.
    const std::size_t above = std::min(m_openFolders.size(), std::size_t(std::max(entry.depth - 1, 0)));
    for (std::size_t k = above; k < m_openFolders.size(); ++k)
        node(m_openFolders[k]).low = std::uint32_t(index);
    m_openFolders.resize(above);
    m_openPaths.resize(above);
    n.parent = entry.depth == 1 || m_openFolders.empty() ? kNone : m_openFolders.back();
    n.flags = entry.kind == EntryKind::Folder ? kFolder : 0;
    if (entry.size) {
        n.flags |= kHasSize;
        if ((n.flags & kFolder) || *entry.size >> (Node::kHighShift + Node::kSpareBits) != 0) {
            n.flags |= kBigSize;
            m_bigSizes.emplace_back(index, *entry.size);
        } else {
            n.low = std::uint32_t(*entry.size);
            n.sizeHigh = std::uint16_t(*entry.size >> Node::kHighShift);
        }
    }
    storeStamp(n, entry);

    // The name after its folder's path and a separator; else the whole path.
    std::string_view name = entry.path;
    if (n.parent != kNone) {
        const std::string &folder = m_openPaths.back();
        if (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0
            && name[folder.size()] == m_separator)
            name.remove_prefix(folder.size() + 1);
        else
            n.flags |= kWholePath;
    }
    storeName(n, name);

    const int chainDepth = n.parent == kNone ? 1 : int(m_openFolders.size()) + 1;
    if (entry.depth != chainDepth)
        m_depths.push_back({index, entry.depth});
    if (m_lines.empty() || entry.line != lineOf(index))
        m_lines.push_back({index, entry.line});
    if (n.flags & kFolder) {
        m_openFolders.push_back(index);
        m_openPaths.push_back(std::move(entry.path));
    }
}

int EarlierEntries::lineOf(std::int32_t i) const
{
    const auto after = std::upper_bound(m_lines.begin(), m_lines.end(), i,
                                        [](std::int32_t v, const Mark &m) { return v < m.index; });
    if (after == m_lines.begin())
        return 0;
    const Mark &mark = *(after - 1);
    return mark.value + (i - mark.index);
}

int EarlierEntries::depthOf(std::int32_t i) const
{
    const auto at = std::lower_bound(m_depths.begin(), m_depths.end(), i,
                                     [](const Mark &m, std::int32_t v) { return m.index < v; });
    if (at != m_depths.end() && at->index == i)
        return at->value;
    int depth = 1;
    for (std::int32_t p = node(i).parent; p != kNone; p = node(p).parent)
        ++depth;
    return depth;
}

std::uint64_t EarlierEntries::hashOf(std::string_view path)
{
    return std::hash<std::string_view>()(path);
}

std::size_t EarlierEntries::slotOf(std::uint64_t hash) const
{
    // The low half spread over the slots without a division.
    return std::size_t((std::uint64_t(std::uint32_t(hash)) * m_slots.size()) >> 32);
}

void EarlierEntries::seal()
{
    for (const std::int32_t folder : m_openFolders)
        node(folder).low = std::uint32_t(m_count);
    m_openFolders = {};
    m_openPaths = {};
    m_slots.assign(std::size_t(m_count) * tuning::kSlotsNumerator / tuning::kSlotsDenominator + 1, 0);
    m_entryBits = 1;
    while (m_entryBits < 32 && (std::uint64_t(m_count) + 1) >> m_entryBits != 0)
        ++m_entryBits;
    // The slots of a few entries ahead fetched meanwhile: the slots are far apart, each a cache
    // miss.
    constexpr std::int32_t kAhead = tuning::kHashAhead;
    const auto hashAt = [&](std::int32_t i) {
        return m_hashes[std::size_t(i) >> kNodeShift][std::size_t(i) & kNodeMask];
    };
    std::string path;  // made again only for a slot whose tag is the same
    for (std::int32_t i = 0; i < std::min(kAhead, m_count); ++i)
        __builtin_prefetch(&m_slots[slotOf(hashAt(i))]);
    for (std::int32_t i = 0; i < m_count; ++i) {
        const std::uint64_t hash = hashAt(i);
        if (i + kAhead < m_count)
            __builtin_prefetch(&m_slots[slotOf(hashAt(i + kAhead))]);
        const std::uint32_t tag = tagOf(hash);
        bool made = false;  // the path, made again only for a slot whose tag is the same
        std::size_t s = slotOf(hash);
        for (; m_slots[s] != 0; s = s + 1 == m_slots.size() ? 0 : s + 1) {
            if ((m_slots[s] & ~entryOf(~0u)) != tag)
                continue;
            if (!made) {
                path.clear();
                appendPath(i, path);
                made = true;
            }
            if (pathIs(std::int32_t(entryOf(m_slots[s]) - 1), path))
                break;
        }
        if (m_slots[s] == 0)
            m_slots[s] = tag | (std::uint32_t(i) + 1);
        else
            node(i).flags |= kNotFirst;  // a path twice: the first one is found
    }
    m_hashes.clear();  // the chunks freed: find hashes the path it is given
}

std::uint32_t EarlierEntries::tagOf(std::uint64_t hash) const
{
    return m_entryBits >= 32 ? 0 : std::uint32_t(hash >> 32) << m_entryBits;
}

std::uint32_t EarlierEntries::entryOf(std::uint32_t slot) const
{
    return m_entryBits >= 32 ? slot : slot & ((std::uint32_t(1) << m_entryBits) - 1);
}

bool EarlierEntries::pathIs(std::int32_t i, std::string_view path) const
{
    for (;;) {
        const Node &n = node(i);
        const std::string_view own = name(i);
        if (n.parent == kNone || (n.flags & kWholePath))
            return path == own;
        if (path.size() <= own.size() || path.substr(path.size() - own.size()) != own)
            return false;
        path.remove_suffix(own.size());
        if (path.back() != m_separator)
            return false;
        path.remove_suffix(1);
        i = n.parent;
    }
}

void EarlierEntries::appendPath(std::int32_t i, std::string &out) const
{
    const Node &n = node(i);
    if (n.parent != kNone && !(n.flags & kWholePath)) {
        appendPath(n.parent, out);
        out += m_separator;
    }
    out += name(i);
}

std::int32_t EarlierEntries::find(std::string_view path, std::int32_t likely) const
{
    // Its names side by side with the last one's, where the hash would take a few cache misses.
    if (likely >= 0 && likely < m_count && !(node(likely).flags & kNotFirst) && pathIs(likely, path))
        return likely;
    if (m_slots.empty())
        return kNone;
    const std::uint64_t hash = hashOf(path);
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t s = slotOf(hash); m_slots[s] != 0; s = s + 1 == m_slots.size() ? 0 : s + 1)
        if ((m_slots[s] & ~entryOf(~0u)) == tag && pathIs(std::int32_t(entryOf(m_slots[s]) - 1), path))
            return std::int32_t(entryOf(m_slots[s]) - 1);
    return kNone;
}

EntryKind EarlierEntries::kind(std::int32_t i) const
{
    return node(i).flags & kFolder ? EntryKind::Folder : EntryKind::File;
}

std::optional<std::uint64_t> EarlierEntries::size(std::int32_t i) const
{
    const Node &n = node(i);
    if (!(n.flags & kHasSize))
        return std::nullopt;
    if (n.flags & kBigSize)
        return std::lower_bound(m_bigSizes.begin(), m_bigSizes.end(), std::make_pair(i, std::uint64_t(0)))->second;
    return std::uint64_t(n.sizeHigh) << Node::kHighShift | n.low;
}

std::optional<std::int64_t> EarlierEntries::stampSecond(std::int32_t i) const
{
    const Node &n = node(i);
    if (n.flags & kIsoStamp)
        return n.stamp();
    if (n.flags & kOddStamp)
        return m_oddStamps[std::size_t(n.stamp())].second;
    return std::nullopt;
}

std::optional<std::int64_t> EarlierEntries::stampMinute(std::int32_t i) const
{
    const Node &n = node(i);
    if (n.flags & kGridStamp)
        return n.stamp();
    if (n.flags & kIsoStamp)
        return floorDiv(n.stamp() + m_offsets[n.offset], kSecondsPerMinute);
    if (n.flags & kOddStamp)
        return m_oddStamps[std::size_t(n.stamp())].minute;
    return std::nullopt;
}

void EarlierEntries::get(std::int32_t i, ReportEntry &out) const
{
    const Node &n = node(i);
    out.path.clear();
    appendPath(i, out.path);
    out.kind = kind(i);
    out.depth = depthOf(i);
    out.size = size(i);
    out.stampMinute = stampMinute(i);
    out.stampSecond = stampSecond(i);
    out.line = lineOf(i);
    if (n.flags & kIsoStamp) {
        char text[kIsoTextBytes];
        const std::size_t length = isoText(n.stamp(), m_offsets[n.offset], text);
        out.stamp.resize(qsizetype(length));  // the room kept
        QChar *to = out.stamp.data();
        for (std::size_t k = 0; k < length; ++k)
            to[k] = QLatin1Char(text[k]);
    } else if (n.flags & kGridStamp) {
        out.stamp = gridText(n.stamp(), m_timeSeparator);
    } else if (n.flags & kOddStamp) {
        out.stamp = m_oddStamps[std::size_t(n.stamp())].text;
    } else {
        out.stamp.clear();
    }
}

}  // namespace qm
