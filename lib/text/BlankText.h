// Quillmark — the one rule for a text that holds nothing: a grid cell, a settings value.
#pragma once

#include <QStringView>

#include <algorithm>

namespace qm {

// True when every character is U+0000..U+0020 (the empty text too). An ideographic space, or
// any other character above the space, is content.
inline bool isBlankCell(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() <= 0x20; });
}

}  // namespace qm
