// Quillmark — how much of a file the report reader takes at most, so that a damaged or hostile
// file (a zip bomb, a sharedStrings.xml of a gigabyte) ends in a ReportError, not in memory
// running out. Each limit lies far above what any report of ours holds.
#pragma once

#include "search/FolderRule.h"
#include "workbook/XlsxLimits.h"

#include <cstddef>
#include <cstdint>

namespace qm::report_limits {

// A worksheet is streamed, never held: its size bounds only the time taken. A sheet of the
// format's full 1,048,576 rows of our cells comes to well under 2 GiB unpacked.
inline constexpr std::uint64_t kMaxSheetBytes = std::uint64_t(4) << 30;
// The shared strings are held, as the sheet refers to them by number: a part of 512 MiB, texts
// of 64 Mi UTF-16 units (128 MiB) at most, and one string per cell of a full sheet's few columns.
// A million rows of distinct names of 30 characters take 30 Mi.
inline constexpr std::uint64_t kMaxSharedBytes = std::uint64_t(512) << 20;
inline constexpr std::uint64_t kMaxSharedChars = std::uint64_t(64) << 20;
inline constexpr std::uint64_t kMaxSharedStrings = std::uint64_t(platform::kSheetRows) * 8;
// The small parts (workbook.xml, its relations, core.xml) are a few kilobytes.
inline constexpr std::uint64_t kMaxSmallPartBytes = std::uint64_t(16) << 20;
// Bytes given to the XML parser without it finishing a token: a cell's text is at most
// kMaxCellText UTF-16 units, a few hundred kilobytes as escaped UTF-8.
inline constexpr std::size_t kMaxTokenBytes = std::size_t(4) << 20;
// One cell's text: the format's limit, and the same for a CSV field (in UTF-16 units).
inline constexpr int kMaxCellChars = platform::kMaxCellText;
// Cells of one row: the deepest search's name column, its time stamp and size, and the spare
// column the grid keeps.
inline constexpr int kMaxRowCells = kMaxSearchDepth + 3;
// Rows held while their kind waits on the rows after them (a folder marker not seen yet, names
// that look like folders among files); past this the oldest is taken as what it looks like.
inline constexpr std::size_t kMaxPendingRows = 65536;

}  // namespace qm::report_limits
