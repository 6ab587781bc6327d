// Quillmark — shows a TStringGrid in a QTableView: row 0 as the column headers, column 0 as the
// row headers, the rest as cells. The view learns about changes only when sync() is called.
// The model owns the grid, so the grid lives as long as any view can read it.
#pragma once

#include "search/StringGrid.h"

#include <QAbstractTableModel>
#include <QHeaderView>

class QTableView;

namespace qm {

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(TStringGrid grid, QObject *parent = nullptr);

    // The grid the views show; changes reach them at the next sync().
    TStringGrid &grid() { return m_grid; }
    const TStringGrid &grid() const { return m_grid; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Tells the attached views what changed in the grid since the last call, in one batch, and
    // gives the view's sections the grid's column widths; when rows or columns came or went,
    // lays `view` out at once, so that it repaints once for the batch.
    void sync(QTableView *view);

private:
    // Lays out the view and its headers at once, not at the next turn of the event loop.
    static void layOutNow(QTableView *view);

    TStringGrid m_grid;
    int m_rows = 0;  // data rows the views know about
    int m_cols = 0;  // data columns the views know about
};

// A header whose thickness is fixed (setFixedWidth for rows, setFixedHeight for columns). Its size
// hint is that thickness: a plain header measures the texts of up to 200 sections for it each time
// rows are added, which a search does many times a second.
class FixedHeaderView : public QHeaderView {
    Q_OBJECT
public:
    using QHeaderView::QHeaderView;
    QSize sizeHint() const override;
};

}  // namespace qm
