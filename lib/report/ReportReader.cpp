// Quillmark — an earlier report read back: the file's form told from its first bytes, its rows
// through the tree.
#include "report/ReportReader.h"

#include "report/ReportSources.h"
#include "report/ReportTree.h"
#include "os/FileError.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace qm {

namespace {

// A zip's first local header ("PK\3\4"), or the end record of an empty zip ("PK\5\6").
constexpr std::string_view kZipStart = "PK\x03\x04";
constexpr std::string_view kEmptyZip = "PK\x05\x06";
constexpr std::size_t kSniffBytes = 4;

#ifdef _WIN32
constexpr int kCannotOpen = 5;  // ERROR_ACCESS_DENIED: what an open refused for other reasons gives
#else
constexpr int kCannotOpen = EACCES;
#endif

// Opens the file to read; throws FileError naming it (a folder or a device is no report).
std::ifstream openReport(const std::filesystem::path &file)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (ec)
        throw platform::FileError(platform::FileOp::Read, file, ec.value());
    if (!std::filesystem::is_regular_file(status))
        throw platform::FileError(platform::FileOp::Read, file, platform::kNotRegularFile);
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw platform::FileError(platform::FileOp::Read, file, errno > 0 ? errno : kCannotOpen);
    return in;
}

}  // namespace

ReportInfo readReport(const std::filesystem::path &file, const std::function<void(ReportEntry &&)> &onEntry)
{
    std::ifstream in = openReport(file);
    std::array<char, kSniffBytes> start{};
    in.read(start.data(), std::streamsize(start.size()));
    const std::string_view head(start.data(), std::size_t(in.gcount()));
    if (in.bad())
        throw platform::FileError(platform::FileOp::Read, file, EIO);
    if (head.empty())
        throw ReportError(file, ReportProblem::EmptyFile);

    ReportInfo info;
    ReportTree tree(file, info, onEntry);
    if (head == kZipStart || head == kEmptyZip) {
        in.close();
        info.form = ReportForm::Workbook;
        readWorkbookRows(file, tree, info);
    } else if (head.front() == '{') {
        in.clear();
        in.seekg(0);
        info.form = ReportForm::Jsonl;
        readJsonlRows(file, in, info, onEntry);
        return info;
    } else {
        in.clear();
        in.seekg(0);
        info.form = ReportForm::Csv;
        readCsvRows(file, in, tree);
    }
    tree.finish();
    return info;
}

Report readReport(const std::filesystem::path &file)
{
    Report report;
    report.info = readReport(file, [&](ReportEntry &&entry) { report.entries.push_back(std::move(entry)); });
    return report;
}

}  // namespace qm
