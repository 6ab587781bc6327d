// Quillmark tests — a written workbook's sheet read back from its XML: the cells' texts and
// numbers with their styles, the rows' outline levels, the links and the filter, and what each
// style looks like (fill and font colour).
#pragma once

#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <vector>

namespace {

struct SheetCell {
    std::string text;  // a number as written
    int style = 0;
};

struct SheetXml {
    std::map<int, std::map<int, SheetCell>> rows;  // row from 1 -> column from 0 -> cell
    std::map<int, int> levels;                     // row from 1 -> outline level, where set
    std::map<std::string, std::string> links;      // cell ("E5") -> relation id
    std::string filter;                            // the autofilter's range
    // The cells of each row from the first, blanks where the sheet has none.
    std::vector<std::vector<std::string>> records() const
    {
        std::vector<std::vector<std::string>> out;
        for (const auto &[r, cells] : rows) {
            std::vector<std::string> record(cells.empty() ? 0 : std::size_t(cells.rbegin()->first) + 1);
            for (const auto &[c, cell] : cells)
                record[std::size_t(c)] = cell.text;
            out.push_back(std::move(record));
        }
        return out;
    }
};

// "AB12": column 27, from 0; the row is left out.
inline int sheetColumn(const QString &ref)
{
    int col = 0;
    for (const QChar ch : ref) {
        if (ch < u'A' || ch > u'Z')
            break;
        col = col * 26 + (ch.unicode() - u'A' + 1);
    }
    return col - 1;
}

inline SheetXml readSheetXml(const std::string &xml)
{
    SheetXml sheet;
    QXmlStreamReader in(QByteArray::fromStdString(xml));
    int row = 0, col = 0;
    while (!in.atEnd()) {
        if (in.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = in.attributes();
        if (in.name() == u"row") {
            row = a.value(QLatin1StringView("r")).toInt();
            sheet.rows[row];
            if (a.hasAttribute(QLatin1StringView("outlineLevel")))
                sheet.levels[row] = a.value(QLatin1StringView("outlineLevel")).toInt();
        } else if (in.name() == u"c") {
            col = sheetColumn(a.value(QLatin1StringView("r")).toString());
            sheet.rows[row][col].style = a.value(QLatin1StringView("s")).toInt();
        } else if (in.name() == u"t" || in.name() == u"v") {
            sheet.rows[row][col].text = in.readElementText().toStdString();
        } else if (in.name() == u"hyperlink") {
            sheet.links[a.value(QLatin1StringView("ref")).toString().toStdString()] = a.value(QLatin1StringView("r:id")).toString().toStdString();
        } else if (in.name() == u"autoFilter") {
            sheet.filter = a.value(QLatin1StringView("ref")).toString().toStdString();
        }
    }
    return sheet;
}

// What a cell style shows: its fill's and its font's colours ("FFE2EFDA"), empty when plain.
struct CellLook {
    std::string fill, font;
    bool bold = false;
};

inline std::vector<CellLook> readCellLooks(const std::string &stylesXml)
{
    std::vector<CellLook> fonts, fills, looks;
    QXmlStreamReader in(QByteArray::fromStdString(stylesXml));
    QString list;  // the list being read: fonts, fills, cellXfs
    while (!in.atEnd()) {
        const QXmlStreamReader::TokenType token = in.readNext();
        if (token == QXmlStreamReader::EndElement && in.name() == list)
            list.clear();
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = in.attributes();
        const QStringView name = in.name();
        if (name == u"fonts" || name == u"fills" || name == u"cellXfs")
            list = name.toString();
        else if (list == u"fonts" && name == u"font")
            fonts.emplace_back();
        else if (list == u"fonts" && name == u"color")
            fonts.back().font = a.value(QLatin1StringView("rgb")).toString().toStdString();
        else if (list == u"fonts" && name == u"b")
            fonts.back().bold = true;
        else if (list == u"fills" && name == u"fill")
            fills.emplace_back();
        else if (list == u"fills" && name == u"fgColor")
            fills.back().fill = a.value(QLatin1StringView("rgb")).toString().toStdString();
        else if (list == u"cellXfs" && name == u"xf") {
            CellLook look;
            const std::size_t fontId = a.value(QLatin1StringView("fontId")).toUInt();
            const std::size_t fillId = a.value(QLatin1StringView("fillId")).toUInt();
            if (fontId < fonts.size())
                look = fonts[fontId];
            if (fillId < fills.size())
                look.fill = fills[fillId].fill;
            looks.push_back(look);
        }
    }
    return looks;
}

}  // namespace
