// Quillmark — the notices of a search that stopped at a limit, as the window and the command show them.
#pragma once

#include <QString>

namespace qm {

// The row limit (`rows` rows) and the depth limit.
QString rowLimitText(int rows);
QString depthLimitText();

}  // namespace qm
