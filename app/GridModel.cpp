// Quillmark — shows a TStringGrid in a QTableView.
#include "GridModel.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <utility>

namespace qm {

GridModel::GridModel(TStringGrid grid, QObject *parent)
    : QAbstractTableModel(parent), m_grid(std::move(grid)),
      m_rows(std::max(m_grid.RowCount() - 1, 0)), m_cols(std::max(m_grid.ColCount() - 1, 0))
{
}

int GridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return m_grid.Cells(index.column() + 1, index.row() + 1);
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    return orientation == Qt::Horizontal ? m_grid.Cells(section + 1, 0)
                                         : m_grid.Cells(0, section + 1);
}

void GridModel::sync(QTableView *view)
{
    const int rows = std::max(m_grid.RowCount() - 1, 0);
    const int cols = std::max(m_grid.ColCount() - 1, 0);
    const bool resized = rows != m_rows || cols != m_cols;
    // Rows go before columns do and come after they came: a column is then added or dropped
    // while the views hold the fewest rows (a new search drops the last one's at its first sync).
    if (rows < m_rows) {
        beginRemoveRows({}, rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    }
    if (cols > m_cols) {
        beginInsertColumns({}, m_cols, cols - 1);
        m_cols = cols;
        endInsertColumns();
    } else if (cols < m_cols) {
        beginRemoveColumns({}, cols, m_cols - 1);
        m_cols = cols;
        endRemoveColumns();
    }
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    if (m_rows > 0 && m_cols > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, m_cols - 1), {Qt::DisplayRole});
    if (m_cols > 0)
        emit headerDataChanged(Qt::Horizontal, 0, m_cols - 1);
    if (m_rows > 0)
        emit headerDataChanged(Qt::Vertical, 0, m_rows - 1);

    if (view) {
        QHeaderView *header = view->horizontalHeader();
        for (int c = 0; c < m_cols; ++c) {
            if (header->sectionSize(c) != m_grid.colWidth(c + 1))
                header->resizeSection(c, m_grid.colWidth(c + 1));
        }
        view->verticalHeader()->setFixedWidth(m_grid.colWidth(0));
        if (resized)
            layOutNow(view);
    }
}

void GridModel::layOutNow(QTableView *view)
{
    // Rows or columns that come or go make the view and its headers lay themselves out at the
    // next turn of the event loop, and repaint then: a second whole repaint after the one the
    // changes above asked for. Laid out here, both come in one.
    view->horizontalHeader()->doItemsLayout();
    view->verticalHeader()->doItemsLayout();
    view->doItemsLayout();
}

QSize FixedHeaderView::sizeHint() const
{
    if (orientation() == Qt::Vertical && minimumWidth() == maximumWidth())
        return {maximumWidth(), defaultSectionSize()};
    if (orientation() == Qt::Horizontal && minimumHeight() == maximumHeight())
        return {defaultSectionSize(), maximumHeight()};
    return QHeaderView::sizeHint();
}

}  // namespace qm
