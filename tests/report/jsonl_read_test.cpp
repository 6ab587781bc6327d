// Quillmark tests — JSON Lines read back in batches on a thread of their own: the first fault in
// the file's order is the one told, wherever it falls among the batches, and every line is read.
#include "report/ReportReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace qm::test
