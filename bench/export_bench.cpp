// Quillmark — timing of the spreadsheet export against a bare libxlsxwriter program.
// Scenario: a 50,000-row, 6-column result grid exported without hand-off, versus the floor: the same
// cells, font and widths written straight with libxlsxwriter from ready UTF-8 data. Same run, medians.
#include "export/Fnc_ExcelCnv.h"
#include "handoff/SpreadsheetApp.h"

#include "XlsxFloor.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 50000;
constexpr int kCols = 6;

// A tree as the search writes it: one name per row in the column of its depth, then stamp and size.
qm::TStringGrid makeGrid()
{
    // One column and one row more than the data: column 0 holds the row number and row 0 the
    // headings.
    qm::TStringGrid grid(kCols + 1, kRows + 1);
    grid.setCell(0, 0, u" No."_s);
    for (int c = 1; c <= 4; ++c)
        grid.setCell(c, 0, u"Tree %1"_s.arg(c));
    grid.setCell(5, 0, u"更新日時"_s);
    grid.setCell(6, 0, u"サイズ"_s);
    for (int r = 1; r <= kRows; ++r) {
        // Depth cycles through 2, 3, 4, 1, so each row fills one of the four tree columns and
        // leaves the other three empty: row 3 puts a folder name in column 4.
        const int depth = (r % 4) + 1;
        grid.setCell(0, r, QString::number(r));
        grid.setCell(depth, r, r % 3 ? u"ファイル_%1.txt"_s.arg(r) : u"【フォルダ%1】"_s.arg(r));
        // Only the minute is padded to two digits: row 61 gives 2024/2/6 12:01:00.
        grid.setCell(5, r, u"2024/%1/%2 12:%3:00"_s.arg(r % 12 + 1).arg(r % 28 + 1).arg(r % 60, 2, 10, QChar(u'0')));
        grid.setCell(6, r, QString::number(r * 37 % 1000003));
    }
    return grid;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double timeExport(const qm::TStringGrid &grid, const qm::TColTypes &types, const fs::path &folder)
{
    std::vector<fs::path> written;
    const auto start = std::chrono::steady_clock::now();
    // The callback hands over the target folder and the address of `written`, which is how the
    // path of the finished file gets back here.
    const bool ok = qm::ExportGridToExcel(grid, types, [&] {
        return qm::platform::obtainSpreadsheetApplication({folder, false, &written});
    });
    // The clock stops before the check and the removal, so neither counts as export time.
    const double t = seconds(std::chrono::steady_clock::now() - start);
    if (!ok || written.size() != 1) {
        std::fprintf(stderr, "export failed\n");
        std::exit(1);
    }
    fs::remove(written.front());
    return t;
}

double median(std::vector<double> v)
{
    // `v` is a copy, so the caller's order stays. An even count yields the upper middle value
    // (index 2 of 4), and an empty vector must not be passed.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    // Text that is not a number becomes 0 and is raised to 1, so the medians have at least one
    // value.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const qm::TStringGrid grid = makeGrid();
    qm::TColTypes types{};
    for (int c = 1; c <= 255; ++c)
        types[c] = u'L';

    // Converted to UTF-8 before any timing, so the floor does not pay for it. Grid column c lands
    // at index c - 1, as column 0 is left out.
    std::vector<std::vector<std::string>> rows(kRows + 1);
    std::vector<int> widths;
    for (int r = 0; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            rows[std::size_t(r)].push_back(grid.Cells(c, r).toStdString());
    // Width is the length of the first data row's cell, or of the heading where that is empty:
    // column 1 takes 6 from "Tree 1", column 2 takes 10 from row 1's file name.
    for (int c = 1; c <= kCols; ++c)
        widths.push_back(int(grid.Cells(c, 1).isEmpty() ? grid.Cells(c, 0).size() : grid.Cells(c, 1).size()));

    std::string tmpl = (fs::temp_directory_path() / "qm-export-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        return 1;
    // Copied only now, because mkdtemp writes the real name over the X's in place.
    const fs::path folder = tmpl;

    timeExport(grid, types, folder);  // warm-up
    qmbench::xlsxFloorSeconds(rows, widths, folder, true);
    std::vector<double> exportTimes, floorTimes, plainFloorTimes;
    for (int i = 0; i < runs; ++i) {
        exportTimes.push_back(timeExport(grid, types, folder));
        floorTimes.push_back(qmbench::xlsxFloorSeconds(rows, widths, folder, true));
        plainFloorTimes.push_back(qmbench::xlsxFloorSeconds(rows, widths, folder, false));
    }
    fs::remove_all(folder);

    const double e = median(exportTimes), f = median(floorTimes), p = median(plainFloorTimes);
    std::printf("export %.3f s, floor %.3f s (libxlsxwriter constant-memory mode, as the export uses), "
                "%.3f s in its default mode; %d x %d cells, median of %d\n",
                e, f, p, kRows + 1, kCols, runs);
    std::printf("ratio export/floor %.2f\n", e / f);
    std::printf("ratio export/floor_default_mode %.2f\n", e / p);
    // ru_maxrss is in kB on Linux and covers the whole process, so the grid, the UTF-8 copy and
    // the floor runs count too.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_mb export %.1f\n", usage.ru_maxrss / 1024.0);
    return 0;
}
