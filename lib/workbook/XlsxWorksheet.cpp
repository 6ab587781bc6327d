// Quillmark — the automation objects over the book: a sheet of it, its ranges and their fonts,
// refused once the book is closed.
#include "workbook/XlsxBook.h"

#include <memory>
#include <utility>

namespace qm::platform {

XlsxBook &XlsxBookState::open()
{
    if (closed)
        throw ExcelError("the workbook has been handed over");
    return book;
}

namespace {

class Font final : public ExcelFont {
public:
    Font(std::shared_ptr<XlsxBookState> state, int sheet, CellRect rect)
        : m_state(std::move(state)), m_sheet(sheet), m_rect(rect)
    {
    }
    void setName(std::u16string_view name) override { m_state->open().sheet(m_sheet).setFontName(m_rect, name); }

private:
    std::shared_ptr<XlsxBookState> m_state;
    int m_sheet;
    CellRect m_rect;
};

class Range final : public ExcelRange {
public:
    Range(std::shared_ptr<XlsxBookState> state, int sheet, CellRect rect)
        : m_state(std::move(state)), m_sheet(sheet), m_rect(rect)
    {
    }
    std::shared_ptr<ExcelFont> Font() override { return std::make_shared<platform::Font>(m_state, m_sheet, m_rect); }
    void setColumnWidth(std::int32_t width) override { m_state->open().sheet(m_sheet).setColumnWidth(m_rect, width); }
    // Texts are written as string cells, which a reader takes as they are, never as numbers or
    // formulas; the cells keep the general format, so the workbook stays as it was.
    void setNumberFormat(std::u16string_view) override { m_state->open(); }
    void setValue(const TextArray &values) override { m_state->open().sheet(m_sheet).setValue(m_rect, values); }
    void setValue(const Int32Array &values) override { m_state->open().sheet(m_sheet).setValue(m_rect, values); }
    void setValue(const CurrencyArray &values) override { m_state->open().sheet(m_sheet).setValue(m_rect, values); }

private:
    std::shared_ptr<XlsxBookState> m_state;
    int m_sheet;
    CellRect m_rect;
};

class Worksheet final : public ExcelWorksheet {
public:
    Worksheet(std::shared_ptr<XlsxBookState> state, int sheet) : m_state(std::move(state)), m_sheet(sheet) {}
    std::shared_ptr<ExcelRange> Range(std::u16string_view first, std::u16string_view last) override
    {
        return std::make_shared<platform::Range>(m_state, m_sheet, rangeBetween(first, last));
    }

private:
    std::shared_ptr<XlsxBookState> m_state;
    int m_sheet;
};

}  // namespace

std::shared_ptr<ExcelWorksheet> xlsxWorksheet(std::shared_ptr<XlsxBookState> state, int sheet)
{
    // An index out of range is refused now, not at the first write.
    state->book.sheet(sheet);
    return std::make_shared<Worksheet>(std::move(state), sheet);
}

}  // namespace qm::platform
