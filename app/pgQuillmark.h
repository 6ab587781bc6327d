// Quillmark — the main window: extension list, folder, command buttons, counters, result grid.
#pragma once

#include "export/Fnc_ExcelCnv.h"
#include "settings/Fnc_FldrTree.h"
#include "settings/IniFlData.h"
#include "window/Placement.h"
#include "search/SearchEngine.h"
#include "search/StringGrid.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;

namespace qm {

class Anchors;
class GridModel;

// Process-wide state of the main window module.
extern TIniFlData IniFlData;
extern TFldrTreeDt FldrTreeDt;
extern TColTypes ColTypes;                  // export kind per grid column: 'L', 'I', 'F'
extern std::int32_t CharWidth;               // pixels per character of the result grid's font
extern bool StopRequested;
extern std::int32_t FileCount;
extern std::int32_t FolderCount;
extern QString ExtFilter;

// The name of the window state in the key store.
extern const QString kStateName;

class TfmFolderTree : public QWidget {
    Q_OBJECT
public:
    explicit TfmFolderTree(QWidget *parent = nullptr);
    ~TfmFolderTree() override;

    // The result grid as the search fills it and the export reads it.
    TStringGrid &grid();
    // Tells the view what changed in the grid (batched).
    void syncGrid();

    void SetSearchButtons(bool enabled);
    void LoadExtendList();

    // Controls, named as the window shows them.
    QListWidget *CkLbExtend = nullptr;
    QPushButton *BtnSetting = nullptr;
    QLabel *STxFmDir = nullptr;
    QPushButton *BtnFmDir = nullptr;
    QLineEdit *EdFmData = nullptr;
    QLabel *LblRsltCnt = nullptr;
    QLabel *STxFileCnt = nullptr;
    QLabel *STxFldrCnt = nullptr;
    QPushButton *BtnSearch = nullptr;
    QPushButton *BtnXlsCnv = nullptr;
    QPushButton *BtnPrgEnd = nullptr;
    QTableView *StGFldrName = nullptr;

public slots:
    void FormCreate();
    void BtnSettingClick();
    void SearchDirClick();
    void BtnSearchClick();
    void BtnXlsCnvClick();
    void BtnPrgEndClick();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // However the window is closed (close box, system menu, Alt+F4, the session ending), a
    // search under way stops at its next step: nobody is left to see it, and on a share that
    // stopped answering it would never end.
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    // While a search runs, only the exit button and the close box take input.
    void setSearching(bool on);
    // The search button's steps: the ticked extensions, the search, the notices of its limits.
    QList<ExtListItem> extensionItems() const;
    void runSearch();
    void reportLimits(const SearchEngine &engine);

    GridModel *m_model = nullptr;  // a child: owns the grid, which the view reads until it goes
    std::unique_ptr<Anchors> m_anchors;
    bool m_frameFixed = false;
    bool m_searching = false;  // a search runs in BtnSearchClick
};

extern TfmFolderTree *fmFolderTree;

}  // namespace qm
