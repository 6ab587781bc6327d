// Quillmark — the result grid's columns.
#include "search/ResultColumns.h"

using namespace Qt::Literals::StringLiterals;

namespace qm {

// Gives a grid column its header text and a pixel width scaled from the character width.
QString columnHeading(int col)
{
    return u"Tree "_s + QString::number(col);
}

void setColumnHeading(TStringGrid &grid, int col, std::int32_t charWidth)
{
    if (col == 0) {
        grid.setCell(0, 0, u" No."_s);
        grid.setColWidth(0, charWidth * 4 + 4);
    } else {
        grid.setCell(col, 0, columnHeading(col));
        // With charWidth 8 this is 132 pixels, against 36 for column 0.
        grid.setColWidth(col, charWidth * 16 + 4);
    }
}

}  // namespace qm
