// Quillmark — shows a TStringGrid in a QTableView: row 0 as the column headers, column 0 as the
// row headers, the rest as cells. The view learns about changes only when sync() is called.
#pragma once

#include "StringGrid.h"

#include <QAbstractTableModel>

class QTableView;

namespace qm {

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The grid must outlive the model; the model never changes it.
    explicit GridModel(const TStringGrid &grid, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Tells the attached views what changed in the grid since the last call, in one batch, and
    // gives the view's sections the grid's column widths.
    void sync(QTableView *view);

private:
    const TStringGrid &m_grid;
    int m_rows = 0;  // data rows the views know about
    int m_cols = 0;  // data columns the views know about
};

}  // namespace qm
