// Quillmark — the extension list as the settings dialog shows it: one extension per grid row.
#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The number of extension rows the settings dialog holds.
inline constexpr int kExtendRows = 20;

// The rows the dialog fills from a stored list: the pieces between commas, untrimmed, at most
// kExtendRows of them (text beyond the last row's comma is not shown). A list with nothing
// above U+0020 fills no row. The "*.*" of "all extensions" is the caller's to recognise.
QStringList splitExtendRows(const QString &extdStr);

// The stored list built from the rows: each row ASCII upper-cased, rows with nothing above
// U+0020 left out, the rest joined with commas.
QString joinExtendRows(const QStringList &cells);

}  // namespace qm
