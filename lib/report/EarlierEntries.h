// Quillmark — an earlier report's entries as a comparison holds them: each name once after its
// folder's, sizes and stamps as numbers, an open-addressing hash of the whole paths.
#pragma once

#include "report/ReportReader.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Entries are numbered from 0 in the report's order; a folder's entries follow it up to its end.
// Some 40 bytes an entry, its name and its slot in the hash included, where a ReportEntry and
// a node of std::unordered_map took some 300.
class EarlierEntries {
public:
    static constexpr std::int32_t kNone = -1;

    EarlierEntries();
    // The report's next entry, its tree checked by the reader.
    void add(ReportEntry &&entry);
    // After the last entry: the hash of the paths. find needs it.
    void seal();

    std::int32_t count() const { return m_count; }
    // The first entry of `path` (a report that shows other bytes as U+FFFD may list a path twice),
    // else kNone. `likely`, an entry that may well be it (the one after the last found, as a
    // search of the same tree lists them in the same order), is tried before the hash.
    std::int32_t find(std::string_view path, std::int32_t likely = kNone) const;
    EntryKind kind(std::int32_t i) const;
    std::optional<std::uint64_t> size(std::int32_t i) const;
    std::optional<std::int64_t> stampSecond(std::int32_t i) const;
    std::optional<std::int64_t> stampMinute(std::int32_t i) const;
    // Past the entries inside `i`: the number of its next sibling, or where its folder ends.
    std::int32_t end(std::int32_t i) const
    {
        const Node &n = node(i);
        return n.flags & kFolder ? std::int32_t(n.low) : i + 1;
    }
    // The entry as the reader gave it, into `out`, whose room is used again.
    void get(std::int32_t i, ReportEntry &out) const;

private:
    enum Flag : std::uint8_t {
        kFolder = 1,
        kHasSize = 2,
        kWholePath = 4,  // the name is the whole path, not what follows its folder's path
        kGridStamp = 8,  // stamp: the wall-clock minute; its text "YYYY.MM.DD hh<sep>nn"
        kIsoStamp = 16,  // stamp: the moment; its text ISO 8601 at m_offsets[offset]
        kOddStamp = 32,  // stamp: the index in m_oddStamps, a text its numbers do not give
        kNotFirst = 64,  // an entry before it has the same path
        kBigSize = 128,  // its size is in m_bigSizes: past 48 bits, or a folder's
    };
    // 24 bytes: numbers of 48 bits, which hold any size and stamp of this world; others go to
    // the tables beside.
    struct Node {
        std::uint32_t low = 0;  // a file's size, its low bits; a folder's end
        std::uint32_t stampLow = 0;
        std::uint32_t nameAt = 0;  // in its chunk of m_names
        std::int32_t parent = kNone;
        std::uint16_t sizeHigh = 0, stampHigh = 0;
        std::uint16_t nameChunk = 0;
        std::uint8_t flags = 0;
        std::uint8_t offset = 0;

        static constexpr int kHighShift = 32, kSpareBits = 16;
        static bool fits(std::int64_t v) { return v >= -(std::int64_t(1) << 47) && v < (std::int64_t(1) << 47); }
        std::int64_t stamp() const
        {
            const std::uint64_t bits = std::uint64_t(stampHigh) << kHighShift | stampLow;
            return std::int64_t(bits << kSpareBits) >> kSpareBits;
        }
        void setStamp(std::int64_t v)
        {
            stampLow = std::uint32_t(v);
            stampHigh = std::uint16_t(std::uint64_t(v) >> kHighShift);
        }
    };
    struct OddStamp {
        QString text;
        std::optional<std::int64_t> minute, second;
    };
    struct Mark {  // a value of entry `index` other than the one counted
        std::int32_t index;
        int value;
    };
    struct NameChunk {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0, room = 0;
    };

    Node &node(std::int32_t i) { return m_nodes[std::size_t(i) >> kNodeShift][std::size_t(i) & kNodeMask]; }
    const Node &node(std::int32_t i) const
    {
        return m_nodes[std::size_t(i) >> kNodeShift][std::size_t(i) & kNodeMask];
    }
    std::string_view name(std::int32_t i) const;
    void storeName(Node &n, std::string_view name);
    void storeStamp(Node &n, ReportEntry &entry);
    bool pathIs(std::int32_t i, std::string_view path) const;
    void appendPath(std::int32_t i, std::string &out) const;
    int depthOf(std::int32_t i) const;
    int lineOf(std::int32_t i) const;
    static std::uint64_t hashOf(std::string_view path);
    std::size_t slotOf(std::uint64_t hash) const;
    std::uint32_t tagOf(std::uint64_t hash) const;
    std::uint32_t entryOf(std::uint32_t slot) const;

    // Nodes in chunks that never move: no copy of them all as they grow.
    static constexpr std::size_t kNodeShift = 14, kNodeMask = (std::size_t(1) << kNodeShift) - 1;
    std::vector<std::unique_ptr<Node[]>> m_nodes;
    // While adding: each path's hash, made while the path is at hand, in chunks as the nodes.
    std::vector<std::unique_ptr<std::uint64_t[]>> m_hashes;
    std::int32_t m_count = 0;
    std::vector<NameChunk> m_names;
    // A slot: the entry's number + 1 in the low m_entryBits, some of its hash's high bits above
    // them to pass over most other paths unread; 0: empty.
    std::vector<std::uint32_t> m_slots;
    int m_entryBits = 32;
    std::vector<std::int32_t> m_openFolders;  // while adding: the folders above the next entry
    std::vector<std::string> m_openPaths;     // and their paths
    // The rows, one after the other from each mark on; the depths not one below the folder's.
    std::vector<Mark> m_lines, m_depths;
    std::vector<OddStamp> m_oddStamps;
    std::vector<std::pair<std::int32_t, std::uint64_t>> m_bigSizes;  // by entry
    std::vector<std::int32_t> m_offsets;  // the offsets from UTC of the stamps, in seconds
    QString m_timeSeparator;              // of the grid's stamps, as the first one shows it
    char m_separator;
};

}  // namespace qm
