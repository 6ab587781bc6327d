// Quillmark — writing a workbook ahead while its rows are still being added: the file must be,
// part for part, what a plain save of the same book writes, whatever changed after rows went out.
#include "os/FileError.h"
#include "workbook/XlsxBook.h"

#include "TestFiles.h"
#include "XlsxParts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

using namespace qm::platform;
namespace fs = std::filesystem;

namespace {

using qm::test::TempDir;

std::map<std::string, std::string> parts(const fs::path &file)
{
    return qm::test::xlsxParts(file);
}

// Texts for a range, with the storage the array's views point into.
struct Texts {
    std::vector<std::u16string> storage;
    TextArray array;
};

Texts texts(int rows, int cols, const std::function<std::u16string(int, int)> &text)
{
    Texts t;
    t.storage.reserve(std::size_t(rows) * cols);
    t.array.resize(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            t.array.at(r, c) = t.storage.emplace_back(text(r, c));
    return t;
}

// The names of the parts that differ, or are in one file only.
std::vector<std::string> differences(const fs::path &a, const fs::path &b)
{
    const auto pa = parts(a), pb = parts(b);
    std::vector<std::string> out;
    for (const auto &[name, text] : pa)
        if (!pb.contains(name) || pb.at(name) != text)
            out.push_back(name);
    for (const auto &[name, text] : pb)
        if (!pa.contains(name))
            out.push_back(name);
    return out;
}

constexpr int kBand = 300;
constexpr int kBands = 8;

// A book filled band by band, as the command fills it: the header and the font over the header
// row first, then bands of rows, then the frame again over every row. `ahead`: written ahead
// after each band, started again when it goes stale (as the command does).
struct Fill {
    int cols = 3;
    int wideFromBand = -1;                       // from this band on, one column more
    std::u16string lastHeader = u"Tree 1";       // the first column's heading at the end
    std::u16string lastFont = u"ＭＳ ゴシック";  // the font set at the end
    std::function<void(XlsxBook &)> atEnd;       // anything else set at the end
    bool numbers = false;                        // a column of integers and one of amounts
    int fontRows = 0;                            // rows the font set at the end reaches; 0: all

    void frame(XlsxBook &book, int columns, int rows, std::u16string_view font, std::u16string_view first) const
    {
        book.setFontName({0, 0, columns - 1, rows - 1}, font);
        for (int c = 0; c < columns; ++c)
            book.setColumnWidth({c, 0, c, rows - 1}, 8 + c);
        book.setValue({0, 0, columns - 1, 0}, texts(1, columns, [&](int, int c) {
                          return c == 0 ? std::u16string(first) : u"Tree " + std::u16string(1, char16_t(u'1' + c));
                      }).array);
    }

    // Returns whether writing ahead was stale before the save.
    bool write(const fs::path &file, bool ahead, const fs::path &aheadFile = {}) const
    {
        XlsxBook book;
        int columns = cols;
        for (int band = 0; band < kBands; ++band) {
            if (band == wideFromBand)
                ++columns;
            const int row0 = 1 + band * kBand;
            book.setValue({0, row0, columns - 1, row0 + kBand - 1}, texts(kBand, columns, [&](int r, int c) {
                              return c == 0 ? u"フォルダー " + std::u16string(1, char16_t(u'A' + (row0 + r) % 26))
                                            : u"name_x0041_\t" + std::u16string(1, char16_t(u'a' + (r + c) % 26));
                          }).array);
            if (numbers) {
                Int32Array sizes;
                sizes.resize(kBand, 1);
                CurrencyArray amounts;
                amounts.resize(kBand, 1);
                for (int r = 0; r < kBand; ++r) {
                    sizes.at(r, 0) = (row0 + r) * 977;
                    amounts.at(r, 0) = Currency{(row0 + r) * 12345LL};
                }
                book.setValue({columns, row0, columns, row0 + kBand - 1}, sizes);
                book.setValue({columns + 1, row0, columns + 1, row0 + kBand - 1}, amounts);
            }
            // The last band is left to the save, as the command leaves it.
            if (!ahead || band == kBands - 1)
                continue;
            if (band == 0 || book.aheadStale()) {
                frame(book, columns + (numbers ? 2 : 0), 1, u"ＭＳ ゴシック", u"Tree 1");
                book.writeAhead(aheadFile.empty() ? file : aheadFile);
            }
            book.rowsDone(row0 + kBand);
            // Every band goes out before the next comes, so that later changes meet written rows.
            for (int wait = 0; wait < 10000 && !book.aheadStale() && book.rowsWrittenAhead() < row0 + kBand; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(book.aheadStale() || book.rowsWrittenAhead() == row0 + kBand);
        }
        const int rows = 1 + kBands * kBand;
        frame(book, columns + (numbers ? 2 : 0), fontRows > 0 ? fontRows : rows, lastFont, lastHeader);
        if (atEnd)
            atEnd(book);
        const bool stale = book.aheadStale();
        book.save(file);
        return stale;
    }
};

struct AheadCase {
    const char *name;
    std::function<void(Fill &)> change;  // from the plain fill
    bool stale;                          // what was written ahead cannot be used
};

void PrintTo(const AheadCase &c, std::ostream *os)
{
    *os << c.name;
}

class XlsxAhead : public ::testing::TestWithParam<AheadCase> {};

}  // namespace

TEST_P(XlsxAhead, WritesWhatAPlainSaveWrites)
{
    const AheadCase &c = GetParam();
    Fill fill;
    c.change(fill);
    TempDir dir;
    const fs::path plain = dir.path() / "plain.xlsx", ahead = dir.path() / "ahead.xlsx";
    fill.write(plain, false);
    const bool stale = fill.write(ahead, true);
    ASSERT_GE(parts(plain).size(), 8u);
    EXPECT_EQ(differences(ahead, plain), std::vector<std::string>());
    // A stale start may have been started again; what matters is the last one.
    if (!c.stale) {
        EXPECT_FALSE(stale);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XlsxAhead,
    ::testing::Values(
        AheadCase{"same_frame", [](Fill &) {}, false},
        AheadCase{"numbers", [](Fill &f) { f.numbers = true; }, false},
        AheadCase{"a_column_more_later", [](Fill &f) { f.wideFromBand = 5; }, false},
        AheadCase{"header_changed_at_the_end", [](Fill &f) { f.lastHeader = u"Tree one"; }, true},
        AheadCase{"another_font_at_the_end", [](Fill &f) { f.lastFont = u"IPAGothic"; }, true},
        AheadCase{"font_over_fewer_rows_at_the_end", [](Fill &f) { f.fontRows = 1000; }, false},
        AheadCase{"outline_level_on_a_written_row",
                  [](Fill &f) { f.atEnd = [](XlsxBook &b) { b.setRowLevel(5, 2); }; }, true},
        AheadCase{"link_on_a_written_row",
                  [](Fill &f) { f.atEnd = [](XlsxBook &b) { b.setLink(1, 7, "file:///srv/share/a.txt"); }; },
                  true},
        AheadCase{"value_changed_in_a_written_row",
                  [](Fill &f) {
                      f.atEnd = [](XlsxBook &b) {
                          b.setValue({1, 3, 1, 3}, texts(1, 1, [](int, int) { return u"new"; }).array);
                      };
                  },
                  true},
        AheadCase{"frozen_and_filtered_over_every_row",
                  [](Fill &f) {
                      f.atEnd = [](XlsxBook &b) {
                          b.freezeRowsAbove(1);
                          b.setAutofilter({0, 0, 2, kBands * kBand});
                      };
                  },
                  false},
        AheadCase{"filter_on_the_header_alone",
                  [](Fill &f) { f.atEnd = [](XlsxBook &b) { b.setAutofilter({0, 0, 2, 0}); }; }, false},
        AheadCase{"levels_and_a_link_on_the_last_rows",
                  [](Fill &f) {
                      f.atEnd = [](XlsxBook &b) {
                          b.setRowLevel(kBands * kBand, 1);
                          b.setLink(0, kBands * kBand, "file:///srv/share/last");
                      };
                  },
                  false},
        AheadCase{"row_style_on_a_written_row",
                  [](Fill &f) { f.atEnd = [](XlsxBook &b) { b.setRowStyle(3, 4, RowStyle{0xD9D9D9, {}, false}); }; },
                  true},
        AheadCase{"row_styles_on_the_last_rows",
                  [](Fill &f) {
                      f.atEnd = [](XlsxBook &b) {
                          b.setRowStyle(kBands * kBand - 5, kBands * kBand, RowStyle{0xFFF2CC, 0xC00000, false});
                          b.setRowStyle(kBands * kBand - 2, kBands * kBand - 2, RowStyle{});
                      };
                  },
                  false},
        AheadCase{"a_second_sheet_at_the_end",
                  [](Fill &f) {
                      f.atEnd = [](XlsxBook &b) {
                          XlsxSheet &sheet = b.addSheet(u"集計");
                          sheet.setValue({0, 0, 1, 0}, texts(1, 2, [](int, int c) { return c ? u"件数" : u"種類"; }).array);
                          sheet.setRowStyle(0, 0, RowStyle{{}, {}, true});
                      };
                  },
                  false},
        AheadCase{"first_sheet_renamed_at_the_end",
                  [](Fill &f) { f.atEnd = [](XlsxBook &b) { b.setFirstSheetName(u"比較"); }; }, true}),
    [](const ::testing::TestParamInfo<AheadCase> &info) { return std::string(info.param.name); });

TEST(XlsxAheadFile, SavedElsewhereOrNotAtAll)
{
    TempDir dir;
    const fs::path plain = dir.path() / "plain.xlsx", elsewhere = dir.path() / "elsewhere.xlsx";
    const fs::path aheadFile = dir.path() / "never.xlsx";
    Fill fill;
    fill.write(plain, false);
    // Saved to another file than the one written ahead for: that file is written whole, and the
    // other never appears.
    fill.write(elsewhere, true, aheadFile);
    EXPECT_EQ(differences(elsewhere, plain), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(aheadFile));

    // A book dropped while writing ahead (a stopped run) leaves nothing behind.
    fs::remove(plain);
    fs::remove(elsewhere);
    {
        XlsxBook book;
        book.setFontName({0, 0, 0, 0}, u"ＭＳ ゴシック");
        book.writeAhead(aheadFile);
        for (int band = 0; band < 50; ++band) {
            book.setValue({0, 1 + band * 100, 0, 100 + band * 100},
                          texts(100, 1, [](int r, int) { return u"row " + std::u16string(1, char16_t(u'0' + r % 10)); }).array);
            book.rowsDone(101 + band * 100);
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(XlsxAheadFile, FolderThatCannotBeWrittenFailsOnSave)
{
    TempDir dir;
    const fs::path file = dir.path() / "no" / "such" / "book.xlsx";
    XlsxBook book;
    book.setFontName({0, 0, 0, 0}, u"ＭＳ ゴシック");
    book.setValue({0, 0, 0, 0}, texts(1, 1, [](int, int) { return u"Tree 1"; }).array);
    book.writeAhead(file);
    book.setValue({0, 1, 0, 1}, texts(1, 1, [](int, int) { return u"a"; }).array);
    book.rowsDone(2);
    book.setFontName({0, 0, 0, 1}, u"ＭＳ ゴシック");
    EXPECT_THROW(book.save(file), FileError);
    EXPECT_FALSE(fs::exists(file));
}
