// Quillmark — splitting a comma text into items, as the main window reads the extension list.
#pragma once

#include <QStringList>

namespace qm {

// Comma text with double quotes and blanks as item ends: leading U+0001..U+0020 are skipped;
// a quoted item runs to its closing quote ("" inside stands for one); an unquoted item ends at a
// comma or any character up to U+0020. Empty items are kept; a trailing comma adds one empty item.
QStringList splitCommaText(const QString &text);

}  // namespace qm
