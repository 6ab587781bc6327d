// Quillmark tests — JSON Lines read back in batches on a thread of their own: the first fault in
// the file's order is the one told, wherever it falls among the batches, and every line is read.
#include "report/ReportReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

std::string goodLine(int i)
{
    return "{\"path\":\"f" + std::to_string(i) + "\",\"kind\":\"file\",\"depth\":1,\"size\":1}\n";
}

// A bad place (no folder "x" above) and a bad size on one line.
constexpr const char *kBadPlaceAndSize = "{\"path\":\"x/y\",\"kind\":\"file\",\"depth\":1,\"size\":-1}\n";
constexpr const char *kBadSize = "{\"path\":\"s\",\"kind\":\"file\",\"depth\":1,\"size\":-1}\n";
constexpr const char *kBadJson = "{\"path\":\"j\",\n";
constexpr const char *kNoLineEnd = "{\"path\":\"e\",\"kind\":\"file\",\"depth\":1}";
constexpr const char *kRemoved = "{\"path\":\"r\",\"kind\":\"file\",\"depth\":1,\"state\":\"removed\"}\n";

struct FaultCase {
    const char *name;
    std::vector<std::string> tail;  // after the good lines
    ReportProblem problem;
    int lineAfterGood;  // the fault's line, counted from the last good line
};

class JsonlRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("qm_jsonl_read_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path write(int good, const std::vector<std::string> &tail) const
    {
        const fs::path file = m_dir / "report.jsonl";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < good; ++i)
            out << goodLine(i);
        for (const std::string &t : tail)
            out << t;
        return file;
    }

    fs::path m_dir;
};

// Good lines before the fault: none, a batch less one, a batch, and several batches.
const int kGoodCounts[] = {0, 4095, 4096, 10000};

TEST_F(JsonlRead, TellsTheFirstFaultInTheFilesOrder)
{
    const std::vector<FaultCase> cases = {
        {"a bad place before a bad size on its line", {kBadPlaceAndSize}, ReportProblem::AncestorsDiffer, 1},
        {"broken JSON", {kBadJson, goodLine(0)}, ReportProblem::BadJsonl, 1},
        {"a bad size, then broken JSON", {kBadSize, kBadJson}, ReportProblem::BadJsonl, 1},
        {"a bad place, then broken JSON", {kBadPlaceAndSize, kBadJson}, ReportProblem::AncestorsDiffer, 1},
        {"a removed line skipped, then no line end", {kRemoved, kNoLineEnd}, ReportProblem::BadJsonl, 2},
    };
    for (const FaultCase &c : cases) {
        for (const int good : kGoodCounts) {
            const fs::path file = write(good, c.tail);
            long long handed = 0;
            try {
                readReport(file, [&](ReportEntry &&) { ++handed; });
                ADD_FAILURE() << c.name << " after " << good << " lines: no fault";
            } catch (const ReportError &e) {
                EXPECT_EQ(e.problem(), c.problem) << c.name << " after " << good << " lines";
                EXPECT_EQ(e.line(), good + c.lineAfterGood) << c.name << " after " << good << " lines";
            }
            EXPECT_EQ(handed, good) << c.name << ": the entries before the fault, no more";
        }
    }
}

TEST_F(JsonlRead, ReadsEveryLineInOrderAcrossBatches)
{
    for (const int good : kGoodCounts) {
        const fs::path file = write(good, {kRemoved});
        std::vector<std::string> paths;
        const ReportInfo info = readReport(file, [&](ReportEntry &&e) { paths.push_back(e.path); });
        ASSERT_EQ(paths.size(), std::size_t(good));
        EXPECT_EQ(info.entries, good);
        for (int i = 0; i < good; ++i)
            if (paths[std::size_t(i)] != "f" + std::to_string(i)) {
                ADD_FAILURE() << "line " << i + 1 << " read as " << paths[std::size_t(i)];
                break;
            }
    }
}

// Each field is the first of its key, wherever the line puts it; keys the reader does not know
// are passed over.
TEST_F(JsonlRead, TakesEachKeysFirstFieldInAnyOrder)
{
    struct Case {
        const char *name, *line;
        std::string path;
        EntryKind kind;
        std::optional<std::uint64_t> size;
    };
    const std::vector<Case> cases = {
        {"the usual order", R"({"path":"a","kind":"file","depth":1,"size":7})", "a", EntryKind::File, 7},
        {"backwards, a key unknown", R"({"size":7,"x":"y","depth":1,"kind":"folder","path":"b"})", "b",
         EntryKind::Folder, 7},
        {"each key twice", R"({"path":"c","kind":"file","path":"d","depth":1,"size":3,"kind":"folder","size":9})",
         "c", EntryKind::File, 3},
        {"a path_bytes first, then its path", R"({"path_bytes":"ZQ==","path":"x","kind":"file","depth":1})", "e",
         EntryKind::File, std::nullopt},
    };
    for (const Case &c : cases) {
        const fs::path file = write(0, {std::string(c.line) + "\n"});
        std::vector<ReportEntry> entries;
        readReport(file, [&](ReportEntry &&e) { entries.push_back(std::move(e)); });
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].path, c.path) << c.name;
        EXPECT_EQ(entries[0].kind, c.kind) << c.name;
        EXPECT_EQ(entries[0].size, c.size) << c.name;
    }
}

}  // namespace
}  // namespace qm::test
