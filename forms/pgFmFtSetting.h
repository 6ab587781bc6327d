// Quillmark — the settings dialog: folder marker, extension list and the two display switches.
#pragma once

#include "settings/ExtendList.h"

#include <QDialog>
#include <QTableWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

// The extension grid: a table whose pending edit can be committed before the dialog reads it.
class ExtendGrid : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    // Writes the text of an open cell editor into its cell and closes the editor.
    void commitPendingEdit();
};

class TfmFtSetting : public QDialog {
    Q_OBJECT
public:
    explicit TfmFtSetting(QWidget *parent = nullptr);

    QLabel *STxFldrStr = nullptr;
    QLineEdit *EdFldrStr = nullptr;
    QCheckBox *CkBxAllSel = nullptr;
    ExtendGrid *StGExtend = nullptr;
    QCheckBox *CkBxTmStamp = nullptr;
    QPushButton *BtnEntry = nullptr;
    QPushButton *BtnCancel = nullptr;
    QCheckBox *CkBxFldrNam = nullptr;

    // True once the settings were saved; false after cancel or the close box.
    bool SetEntry = false;

    // The number of extension rows the grid holds.
    static constexpr int kExtRows = kExtendRows;
    QString extCell(int row) const;  // row 1..kExtRows, column 1
    QString rowNumber(int row) const;  // column 0

public slots:
    void FormCreate();
    void CkBxAllSelClick();
    void BtnEntryClick();
    void BtnCancelClick();
};

extern TfmFtSetting *fmFtSetting;

}  // namespace qm
