// Quillmark — quillmark-export --compare into a workbook: the sheet 「比較」 that sums the
// comparison up, as the summary on standard error does, in cells one can sort and add up.
#pragma once

#include "report/ReportCompare.h"
#include "workbook/XlsxBook.h"

#include <QString>

namespace qm::cli {

// Adds the sheet after the others (its name made unique among theirs): both reports' dates with
// the earlier report's file and the searched folder as given; the counts and bytes added,
// removed, changed, grown and shrunk, in all and per top-level entry; the folders whose own files
// grew most. Counts and bytes are numbers.
void addCompareSheet(platform::XlsxBook &book, const CompareSummary &summary, const QString &oldReport,
                     const QString &folder);

}  // namespace qm::cli
