// Quillmark tests — the earlier report held compactly for a comparison: every entry given back
// as the reader gave it, paths found (the first of a path listed twice), folders' ends.
#include "report/EarlierEntries.h"
#include "report/ReportTime.h"
#include "os/PathRules.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace qm::test {
namespace {

// Builds lists of entries by hand, puts them in an EarlierEntries store and checks what comes
// back, by index and by path, against those same lists. In each test the entries are added first,
// then the store is sealed, and only then is it asked anything. An entry's index is its place in
// the order of adding, so a list's own positions serve as the expected answers. The small helpers
// at the top make the paths and entries; stamps are worked out from calendar numbers apart from
// their text, so that text and numbers can be checked separately.
constexpr std::int64_t kDay = 86400;

// Joins names with the system's separator.
std::string path(std::initializer_list<std::string_view> names)
{
    std::string p;
    // A flag rather than a test for an empty p, so that an empty first name still gets its
    // separator: {"", "ab"} gives a path that starts with one, and {"next", ""} one that ends with
    // one.
    bool first = true;
    for (std::string_view n : names) {
        if (!first)
            p += platform::pathSeparator();
        p += n;
        first = false;
    }
    return p;
}

ReportEntry entry(std::string p, EntryKind kind, int depth, int line)
{
    // Stamp, minute, moment and size stay as ReportEntry makes them; the callers set those they
    // need.
    ReportEntry e;
    e.path = std::move(p);
    e.kind = kind;
    e.depth = depth;
    e.line = line;
    return e;
}

// A JSON Lines stamp as its reader gives it: the text, the wall-clock minute, the moment.
ReportEntry isoStamped(ReportEntry e, const char *text, std::int64_t y, int mo, int d, int h, int mi, int s,
                       std::int64_t offset)
{
    // Seconds on the wall clock, before the offset is taken away. For 11:22:33+09:00 the minute
    // keeps 11:22, while the moment is 32400 seconds less, 02:22:33.
    const std::int64_t local = report_time::daysFromCivil(y, mo, d) * kDay + h * 3600 + mi * 60 + s;
    e.stamp = QString::fromLatin1(text);
    // Taking s off first leaves a multiple of 60, which matters below zero, where division rounds
    // towards zero: a local of -1 with s = 59 gives -60 / 60 = -1, but -1 / 60 would give 0. A
    // second of 60 also stays in its own minute.
    e.stampMinute = (local - s) / 60;
    e.stampSecond = local - offset;
    return e;
}

// A grid's stamp: the text and its minute.
ReportEntry gridStamped(ReportEntry e, const QString &text, std::int64_t y, int mo, int d, int h, int mi)
{
    e.stamp = text;
    // Only the minute is set; stampSecond keeps its default, as a grid's stamp here carries no
    // offset to work a moment from.
    e.stampMinute = (report_time::daysFromCivil(y, mo, d) * 24 + h) * 60 + mi;
    return e;
}

struct StoreCase {
    const char *name;
    // In the order they are added, so a position here is the index in the store.
    std::vector<ReportEntry> entries;
};

std::vector<StoreCase> storeCases()
{
    using K = EntryKind;
    auto file = [](std::string p, int depth, int line, std::uint64_t size) {
        ReportEntry e = entry(std::move(p), K::File, depth, line);
        e.size = size;
        return e;
    };
    // 5 × 1,048,576 bytes in a single name.
    const std::string longName(std::size_t(5) << 20, 'n');  // past a chunk of names
    // Several stamps cannot be told from their numbers alone: -00:00 beside +00:00, the 31st of
    // February, a second of 60, or the same minute written with 時 and with a colon. The text
    // itself must come back unchanged.
    return {
        {"JSON Lines stamps, offsets of every kind",
         {isoStamped(entry("a", K::Folder, 1, 1), "2026-12-18T11:22:33+09:00", 2026, 12, 18, 11, 22, 33, 9 * 3600),
          isoStamped(file(path({"a", "b.txt"}), 2, 2, 10), "1969-12-31T23:59:59-05:00", 1969, 12, 31, 23, 59, 59,
                     -5 * 3600),
          isoStamped(file(path({"a", "c.txt"}), 2, 3, 0), "1890-01-01T00:00:00+09:18:59", 1890, 1, 1, 0, 0, 0,
                     9 * 3600 + 18 * 60 + 59),
          isoStamped(file(path({"a", "d.txt"}), 2, 4, 1), "+10000-01-01T00:00:00+00:00", 10000, 1, 1, 0, 0, 0, 0),
          isoStamped(file(path({"a", "e.txt"}), 2, 5, 2), "2026-12-18T11:22:33-00:00", 2026, 12, 18, 11, 22, 33, 0),
          isoStamped(file(path({"a", "f.txt"}), 2, 6, 3), "2026-02-31T00:00:00+01:00", 2026, 2, 31, 0, 0, 0, 3600),
          isoStamped(file(path({"a", "g.txt"}), 2, 7, 4), "2016-12-31T23:59:60+00:00", 2016, 12, 31, 23, 59, 60, 0),
          isoStamped(file("h.txt", 1, 8, 5), "2026-06-01T12:00:00+10:00", 2026, 6, 1, 12, 0, 0, 10 * 3600)}},
        {"grid stamps, another separator, years past four digits",
         {gridStamped(entry("x", K::Folder, 1, 2), u"2024.05.01 09時30"_s, 2024, 5, 1, 9, 30),
          gridStamped(file(path({"x", "1"}), 2, 3, 1), u"12345.01.01 00時00"_s, 12345, 1, 1, 0, 0),
          gridStamped(file(path({"x", "2"}), 2, 4, 2), u"-5.03.01 23時59"_s, -5, 3, 1, 23, 59),
          gridStamped(file(path({"x", "3"}), 2, 5, 3), u"2024.05.01 09:30"_s, 2024, 5, 1, 9, 30),
          gridStamped(file(path({"x", "4"}), 2, 6, 4), u"0024.05.01 09時30"_s, 24, 5, 1, 9, 30),
          [&] {
              ReportEntry e = file(path({"x", "5"}), 2, 7, 5);
              e.stamp = u"not a time"_s;
              return e;
          }(),
          [&] {
              // Comes right after an entry with a text but no minute, so neither field can be left
              // over from the one before or derived from the other.
              ReportEntry e = file(path({"x", "6"}), 2, 8, 6);
              e.stampMinute = 42;  // a minute without its text
              return e;
          }()}},
        {"rows skipped, depths the folders do not give, a path not after its folder's",
         {entry("top", K::Folder, 1, 2), entry(path({"top", "sub"}), K::Folder, 2, 3),
          entry(path({"top", "sub", "f"}), K::File, 3, 9), entry(path({"top", "g"}), K::File, 2, 10),
          entry("lost", K::File, 4, 11), entry("next", K::Folder, 1, 40), entry("elsewhere", K::File, 2, 41),
          entry(path({"next", ""}), K::File, 2, 42)}},
        {"sizes past 48 bits, a folder's size, a moment past them",
         {[&] {
              ReportEntry e = entry("sized", K::Folder, 1, 2);
              e.size = 7;
              return e;
          }(),
          file(path({"sized", "big"}), 2, 3, std::uint64_t(1) << 50), file(path({"sized", "edge"}), 2, 4,
                                                                          (std::uint64_t(1) << 48) - 1),
          file(path({"sized", "max"}), 2, 5, ~std::uint64_t(0)),
          [&] {
              // Moment and minute are far apart, 2^50 and -2^49, so neither can be worked out from
              // the other.
              ReportEntry e = file("far", 1, 6, 0);
              e.stamp = u"far"_s;
              e.stampSecond = std::int64_t(1) << 50;
              e.stampMinute = -(std::int64_t(1) << 49);
              return e;
          }()}},
        {"a path twice, as U+FFFD makes it; a name past a chunk",
         {entry("d\uFFFD", K::Folder, 1, 2), entry(path({"d\uFFFD", "x"}), K::File, 2, 3),
          entry("d\uFFFD", K::Folder, 1, 4), entry(path({"d\uFFFD", "x"}), K::File, 2, 5),
          entry(longName, K::Folder, 1, 6), entry(path({longName, "short"}), K::File, 2, 7), entry("z", K::File, 1, 8)}},
    };
}

void expectSame(const ReportEntry &got, const ReportEntry &want, const std::string &where)
{
    // EXPECT rather than ASSERT, so one run shows each field that differs.
    EXPECT_EQ(got.path, want.path) << where;
    EXPECT_EQ(got.kind, want.kind) << where;
    EXPECT_EQ(got.depth, want.depth) << where;
    EXPECT_EQ(got.stamp, want.stamp) << where;
    EXPECT_EQ(got.stampMinute, want.stampMinute) << where;
    EXPECT_EQ(got.stampSecond, want.stampSecond) << where;
    EXPECT_EQ(got.size, want.size) << where;
    EXPECT_EQ(got.line, want.line) << where;
}

TEST(EarlierEntries, GivesBackEachEntryAsGivenAndFindsItsPath)
{
    for (const StoreCase &c : storeCases()) {
        EarlierEntries store;
        // A copy on purpose: add() is given the entry to move from, and c.entries is still needed
        // for the comparison.
        for (ReportEntry e : c.entries)
            store.add(std::move(e));
        store.seal();
        ASSERT_EQ(store.count(), std::int32_t(c.entries.size())) << c.name;
        // Fields of the entry before must not linger in it. In the grid case "not a time" is
        // followed by an entry with no text, whose stamp must come back empty.
        ReportEntry got;  // used again, as the comparison does
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const ReportEntry &want = c.entries[i];
            const std::string where = std::string(c.name) + ", entry " + std::to_string(i);
            store.get(std::int32_t(i), got);
            expectSame(got, want, where);
            // The single-field getters must agree with what get() fills in.
            EXPECT_EQ(store.kind(std::int32_t(i)), want.kind) << where;
            EXPECT_EQ(store.size(std::int32_t(i)), want.size) << where;
            EXPECT_EQ(store.stampMinute(std::int32_t(i)), want.stampMinute) << where;
            EXPECT_EQ(store.stampSecond(std::int32_t(i)), want.stampSecond) << where;
            // The lowest index with this path, which find() must give for later duplicates too: in
            // the last case entries 0 and 2 share a path, and both expect 0. The loop needs no
            // bound, as it stops at i at the latest.
            std::size_t first = 0;
            while (c.entries[first].path != want.path)
                ++first;
            EXPECT_EQ(store.find(want.path), std::int32_t(first)) << where;
        }
    }
}

TEST(EarlierEntries, FindsNoPathItWasNotGiven)
{
    // Sealing and searching must work with no entries at all.
    EarlierEntries empty;
    empty.seal();
    EXPECT_EQ(empty.find("a"), EarlierEntries::kNone);

    EarlierEntries store;
    store.add(entry("ab", EntryKind::Folder, 1, 2));
    store.add(entry(path({"ab", "c"}), EntryKind::File, 2, 3));
    store.seal();
    // Near misses: a beginning of a name, names joined without a separator, a last name alone, the
    // separator moved by a letter, one too many at the end or the start, and the empty path.
    for (const std::string &missing : {std::string("a"), std::string("abc"), std::string("c"), path({"a", "bc"}),
                                      path({"ab", "c", ""}), path({"", "ab", "c"}), std::string()})
        EXPECT_EQ(store.find(missing), EarlierEntries::kNone) << missing;
}

TEST(EarlierEntries, EachFolderEndsWhereItsEntriesDo)
{
    // depth of each entry, folders marked: where each one's entries end, counted by hand.
    struct Row {
        int depth;
        bool folder;
        // One past the last entry below this one; for a file or an empty folder that is its own
        // index plus one.
        std::int32_t end;
    };
    // A folder ends at the next entry of its own depth or less, or at the count. Entry 1, at depth
    // 1, holds 2 to 5 and ends at 6, the next at depth 1; entries 6, 7 and 8 all run on to 10.
    const std::vector<Row> rows = {{1, false, 1}, {1, true, 6},  {2, false, 3}, {2, true, 5}, {3, false, 5},
                                   {2, true, 6},  {1, true, 10}, {2, true, 10}, {3, true, 10}, {4, false, 10}};
    EarlierEntries store;
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Keeps only the folders still open above this row. At entry 5, depth 2, n1 and its n3 are
        // open; one is kept, so n5 lands under n1. The rows never go deeper than an open folder
        // allows, so this never adds empty paths.
        folders.resize(std::size_t(rows[i].depth - 1));
        std::string p = folders.empty() ? std::string() : folders.back() + platform::pathSeparator();
        p += "n" + std::to_string(i);
        if (rows[i].folder)
            folders.push_back(p);
        store.add(entry(p, rows[i].folder ? EntryKind::Folder : EntryKind::File, rows[i].depth, int(i) + 2));
    }
    store.seal();
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(store.end(std::int32_t(i)), rows[i].end) << "entry " << i;
}

TEST(EarlierEntries, FindsEachPathOfATreeLargerThanItsChunks)
{
    // Some 50,000 entries: the nodes and the hashes made as they are added go in several chunks.
    constexpr int kFolders = 500, kFilesEach = 99;
    EarlierEntries store;
    std::vector<std::string> paths;
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = "d" + std::to_string(d);
        // Pushed before the entry is made, so the path's position equals the entry's index and the
        // line number starts at 2.
        paths.push_back(folder);
        store.add(entry(folder, EntryKind::Folder, 1, int(paths.size()) + 1));
        for (int f = 0; f < kFilesEach; ++f) {
            paths.push_back(path({folder, "f" + std::to_string(f)}));
            store.add(entry(paths.back(), EntryKind::File, 2, int(paths.size()) + 1));
        }
    }
    store.seal();
    ASSERT_EQ(store.count(), std::int32_t(paths.size()));
    // Counted, so that a broken search gives one failure instead of up to 50,000.
    int wrong = 0;
    for (std::size_t i = 0; i < paths.size(); ++i)
        wrong += store.find(paths[i]) != std::int32_t(i);
    EXPECT_EQ(wrong, 0) << "paths not found as the entry they were";
    // The files stop at f98, so this is the first name past the end of a folder that does exist.
    EXPECT_EQ(store.find(path({"d0", "f99"})), EarlierEntries::kNone);
}

}  // namespace
}  // namespace qm::test
