// Quillmark — the four search settings (TIniFlData) and their file: its place, reads and writes.
#pragma once

#include <QString>

namespace qm {

// The four search settings, as the settings file holds them.
struct TIniFlData {
    QString FldrStr;       // folder marker written before and after a folder's name
    QString ExtdStr;       // "*.*" or the extensions without their dot, joined by commas
    bool TmStamp = true;   // show time stamps and sizes
    bool FldrNam = true;   // repeat the ancestor folders on every row
};

// Base name of the settings file and name of its only section: "Quillmark".
extern const QString IniBaseName;

// The settings file: IniBaseName + ".ini" in the executable's folder, or in the folder given to
// setIniDirectory (tests, tools). An empty folder means the executable's folder again.
// When the user may not write to that folder, saves go to the same name in the user's config
// folder (userConfigDir), which is read instead once it exists; the first file is never written.
// iniFilePath gives the file that saves go to.
QString iniFilePath();
void setIniDirectory(const QString &dir);

// The longest text a settings value can hold: the file's reads cut a longer one (UTF-16 units).
extern const qsizetype kIniTextMax;
// The key ("FldrStr" or "Extend") of the first text field longer than kIniTextMax, which would be
// written whole but read back cut; empty when both fit. A save should refuse such a record.
QString overlongIniKey(const TIniFlData &data);

// Fills all four fields; a missing file, section or key gives its default, a bad Boolean true.
void ReadIniFlData(TIniFlData &data);
// Writes "FldrStr", "Extend", "TmStamp", "FldrNam" in that order, all four in one atomic replace
// of the file. Throws std::runtime_error naming the file when that fails; the file is then
// unchanged (or still absent). A text holding a line break or U+0000 cannot sit on a line of the
// file and fails the same way.
void WriteIniFlData(TIniFlData data);

}  // namespace qm
