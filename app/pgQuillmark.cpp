// Quillmark — the main window: extension list, folder, command buttons, counters, result grid.
#include "pgQuillmark.h"

#include "settings/CommaText.h"
#include "text/ErrorText.h"
#include "search/LimitText.h"
#include "picker/FolderList.h"
#include "FormUtils.h"
#include "GridModel.h"
#include "OwnedWindow.h"
#include "text/PathText.h"
#include "search/ResultColumns.h"
#include "search/SearchEngine.h"
#include "pgFmAnimate.h"
#include "pgFmFolderSel.h"
#include "pgFmFtSetting.h"
#include "os/DirWalker.h"

#include <QHeaderView>
#include <QLabel>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace qm {

TIniFlData IniFlData;
TFldrTreeDt FldrTreeDt;
TColTypes ColTypes{};
std::int32_t CharWidth = 0;
bool StopRequested = false;
std::int32_t FileCount = 0;
std::int32_t FolderCount = 0;
QString ExtFilter;
TfmFolderTree *fmFolderTree = nullptr;

const QString kStateName = u"Quillmark"_s;

namespace {
// Design client size, and the outer size it has with a standard frame.
constexpr QSize kDesignClient(535, 591);
constexpr int kDesignOuterWidth = 551;
constexpr int kDesignOuterHeight = 630;
constexpr int kMinOuterWidth = 542;
constexpr int kMinOuterHeight = 400;

// The search lets the window repaint and take input at most this often...
constexpr qint64 kPumpIntervalMs = 10;
// ...and shows its new rows and counts at most this often: telling the view about new rows lays
// it out and repaints it whole, which costs many times what a pump without it costs.
constexpr qint64 kShowIntervalMs = 40;

void addExtensionItem(QListWidget *list, const QString &text, bool checked)
{
    auto *item = new QListWidgetItem(text, list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// A counter: centred in a sunken border, on a background of its own colour.
QLabel *counterText(QWidget *parent, const QString &name)
{
    QLabel *label = makeStaticText(parent, name, QString(), true, Qt::AlignCenter);
    label->setAutoFillBackground(true);
    return label;
}
}  // namespace

TfmFolderTree::TfmFolderTree(QWidget *parent)
    : QWidget(parent), m_anchors(std::make_unique<Anchors>(kDesignClient))
{
    setObjectName(u"fmFolderTree"_s);
    setWindowTitle(u"クイルマーク Ver.1.21"_s);
    setFont(gothicFont(16));
    setBackgroundColor(this, kSkyBlue);
    resize(kDesignClient);
    createControls();
    setMinOuterSize(this, kMinOuterWidth, kMinOuterHeight);
    setOuterRect(this, {433, 107, kDesignOuterWidth, kDesignOuterHeight});
    guarded(this, [this] { FormCreate(); });
}

TfmFolderTree::~TfmFolderTree() = default;

TStringGrid &TfmFolderTree::grid()
{
    return m_model->grid();
}

void TfmFolderTree::createControls()
{
    CkLbExtend = new QListWidget(this);
    CkLbExtend->setObjectName(u"CkLbExtend"_s);
    placeControl(CkLbExtend, 8, 4, 69, 73);
    for (const QString &ext : {u"DLL"_s, u"PAS"_s})
        addExtensionItem(CkLbExtend, ext, false);

    BtnSetting = makeButton(this, u"BtnSetting"_s, u"設 定"_s);
    placeControl(BtnSetting, 86, 44, 57, 25);

    STxFmDir = makeStaticText(this, u"STxFmDir"_s, u"ﾌｫﾙﾀﾞｰ名"_s, true, Qt::AlignCenter);
    placeControl(STxFmDir, 104, 11, 77, 21);

    BtnFmDir = makeButton(this, u"BtnFmDir"_s, u"参 照"_s);
    placeControl(BtnFmDir, 469, 10, 57, 21);

    EdFmData = new QLineEdit(u"EdFmData"_s, this);
    EdFmData->setObjectName(u"EdFmData"_s);
    placeControl(EdFmData, 186, 8, 274, 24);

    LblRsltCnt = new QLabel(u"検索数"_s, this);
    LblRsltCnt->setObjectName(u"LblRsltCnt"_s);
    placeControl(LblRsltCnt, 156, 48, 48, 16);

    STxFileCnt = counterText(this, u"STxFileCnt"_s);
    placeControl(STxFileCnt, 212, 46, 57, 20);
    STxFldrCnt = counterText(this, u"STxFldrCnt"_s);
    placeControl(STxFldrCnt, 272, 46, 57, 20);

    BtnSearch = makeButton(this, u"BtnSearch"_s, u"検 索"_s);
    placeControl(BtnSearch, 338, 44, 57, 25);
    BtnXlsCnv = makeButton(this, u"BtnXlsCnv"_s, u"Excel"_s);
    placeControl(BtnXlsCnv, 403, 44, 57, 25);
    BtnXlsCnv->setEnabled(false);
    BtnPrgEnd = makeButton(this, u"BtnPrgEnd"_s, u"終 了"_s);
    placeControl(BtnPrgEnd, 469, 44, 57, 25);

    StGFldrName = new QTableView(this);
    StGFldrName->setObjectName(u"StGFldrName"_s);
    for (const Qt::Orientation o : {Qt::Vertical, Qt::Horizontal}) {
        auto *header = new FixedHeaderView(o, StGFldrName);
        header->setSectionsClickable(true);  // as the view's own headers: a click selects
        if (o == Qt::Vertical)
            StGFldrName->setVerticalHeader(header);
        else
            StGFldrName->setHorizontalHeader(header);
    }
    placeControl(StGFldrName, 4, 80, 527, 507);
    m_model = new GridModel(newResultGrid(), this);
    StGFldrName->setModel(m_model);
    StGFldrName->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StGFldrName->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StGFldrName->setSelectionBehavior(QAbstractItemView::SelectItems);
    StGFldrName->setShowGrid(true);
    StGFldrName->setWordWrap(false);
    StGFldrName->setTextElideMode(Qt::ElideNone);  // long names are cut at the cell edge
    StGFldrName->setCornerButtonEnabled(false);
    StGFldrName->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    StGFldrName->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView *rows = StGFldrName->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(20);
    rows->setMinimumSectionSize(1);
    QHeaderView *cols = StGFldrName->horizontalHeader();
    cols->setSectionResizeMode(QHeaderView::Interactive);
    cols->setDefaultSectionSize(128);
    cols->setMinimumSectionSize(1);
    cols->setHighlightSections(false);
    rows->setHighlightSections(false);
    cols->setFixedHeight(20);
    // Beside and below the last cells the grid shows its own background, not the window's.
    for (QHeaderView *header : {rows, cols}) {
        QPalette pal = header->palette();
        pal.setColor(QPalette::Window, StGFldrName->palette().color(QPalette::Base));
        header->setPalette(pal);
    }
    syncGrid();

    // Keyboard order; the static texts take no focus.
    setTabChain({CkLbExtend, BtnSetting, EdFmData, BtnFmDir, BtnSearch, BtnXlsCnv, BtnPrgEnd,
                 StGFldrName});

    for (QWidget *w : std::initializer_list<QWidget *>{CkLbExtend, BtnSetting, STxFmDir, LblRsltCnt,
                                                       STxFileCnt, STxFldrCnt, BtnSearch, BtnXlsCnv})
        m_anchors->add(w, akLeft | akTop);
    m_anchors->add(BtnFmDir, akTop | akRight);
    m_anchors->add(EdFmData, akLeft | akTop | akRight);
    m_anchors->add(BtnPrgEnd, akTop | akRight);
    m_anchors->add(StGFldrName, akLeft | akTop | akRight | akBottom);

    connect(BtnSetting, &QPushButton::clicked, this, &TfmFolderTree::BtnSettingClick);
    connect(BtnFmDir, &QPushButton::clicked, this, &TfmFolderTree::SearchDirClick);
    connect(BtnSearch, &QPushButton::clicked, this, &TfmFolderTree::BtnSearchClick);
    connect(BtnXlsCnv, &QPushButton::clicked, this, &TfmFolderTree::BtnXlsCnvClick);
    connect(BtnPrgEnd, &QPushButton::clicked, this, &TfmFolderTree::BtnPrgEndClick);
}

void TfmFolderTree::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_anchors->apply(size());
}

void TfmFolderTree::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_frameFixed)
        return;
    m_frameFixed = true;
    // Before the window manager framed the window, its outer size was taken as its client size;
    // once the frame is known, give the window the outer rectangle it was meant to have.
    const WinRect intended = outerRect(this);
    QTimer::singleShot(0, this, [this, intended] {
        if (frameGeometry().size() != geometry().size() && outerRect(this) != intended)
            setOuterRect(this, intended);
    });
}

void TfmFolderTree::closeEvent(QCloseEvent *event)
{
    if (m_searching)
        StopRequested = true;
    QWidget::closeEvent(event);
}

void TfmFolderTree::syncGrid()
{
    m_model->sync(StGFldrName);
    setCornerText(StGFldrName, grid().Cells(0, 0));
}

void TfmFolderTree::FormCreate()
{
    if (ReadFldrTreeDt(kStateName, FldrTreeDt)) {
        WinRect r = outerRect(this);
        r.height = FldrTreeDt.Height;
        r.width = FldrTreeDt.Width;
        setOuterRect(this, r);
    }
    // Follows symbolic links; a folder on a share that does not answer counts as none, so the
    // program starts instead of waiting for the server.
    if (lookAtFolder(pathBytes(FldrTreeDt.FmPath)) != FolderLook::Folder)
        FldrTreeDt.FmPath = defaultFolder();
    EdFmData->setText(FldrTreeDt.FmPath);
    CenterForm(this);

    const QColor window = palette().color(QPalette::Base);
    for (QLabel *counter : {STxFileCnt, STxFldrCnt}) {
        QPalette pal = counter->palette();
        pal.setColor(QPalette::Window, window);
        counter->setPalette(pal);
    }
    SetSearchButtons(true);
    LoadExtendList();

    grid().setColCount(startColumnCount(IniFlData.TmStamp));
    CharWidth = GridCharWidth(StGFldrName);
    for (int c = 0; c < grid().ColCount(); ++c) {
        for (int r = 1; r < grid().RowCount(); ++r)
            grid().setCell(c, r, QString());
        setColumnHeading(grid(), c, CharWidth);
    }
    syncGrid();

    ColTypes = searchColumnTypes();
    StopRequested = false;
}

void TfmFolderTree::SetSearchButtons(bool enabled)
{
    BtnSearch->setEnabled(enabled);
    BtnXlsCnv->setEnabled(false);
}

void TfmFolderTree::LoadExtendList()
{
    ReadIniFlData(IniFlData);
    CkLbExtend->clear();
    for (const QString &ext : splitCommaText(IniFlData.ExtdStr))
        addExtensionItem(CkLbExtend, ext, true);
}

void TfmFolderTree::setSearching(bool on)
{
    m_searching = on;
    for (QWidget *w : {static_cast<QWidget *>(BtnSearch), static_cast<QWidget *>(BtnFmDir),
                       static_cast<QWidget *>(BtnSetting)})
        w->setEnabled(!on);
    if (on)
        BtnXlsCnv->setEnabled(false);
}

void TfmFolderTree::BtnSettingClick()
{
    guarded(this, [this] {
        OwnedWindow<TfmFtSetting> dialog(fmFtSetting, std::make_unique<TfmFtSetting>(this));
        dialog->exec();
        const bool saved = dialog->SetEntry;
        dialog.release();
        if (saved)
            LoadExtendList();
    });
}

void TfmFolderTree::SearchDirClick()
{
    guarded(this, [this] {
        if (runFolderPicker(this, fmFolderSel, FldrTreeDt)) {
            EdFmData->setText(FldrTreeDt.FmPath);
            SetSearchButtons(true);
        }
    });
}

void TfmFolderTree::BtnSearchClick()
{
    guarded(this, [this] { runSearch(); });
}

QList<ExtListItem> TfmFolderTree::extensionItems() const
{
    QList<ExtListItem> items;
    for (int i = 0; i < CkLbExtend->count(); ++i) {
        const QListWidgetItem *item = CkLbExtend->item(i);
        items.append({item->text(), item->checkState() == Qt::Checked});
    }
    return items;
}

namespace {
// The message pump of a running search, after folder rows and while the search waits for a
// folder being read. It runs at most every kPumpIntervalMs, so that input and repaints are
// handled within a few tens of milliseconds without a pump per folder; the grid's view and the
// counters follow every kShowIntervalMs.
class SearchPump {
public:
    explicit SearchPump(TfmFolderTree &window) : m_window(window) {}

    SearchHooks hooks()
    {
        return {[this] { pumpWhenDue(); },
                [this](std::int32_t files, std::int32_t folders) {
                    FileCount = files;
                    FolderCount = folders;
                    m_countsChanged = true;
                },
                [this] { pumpWhenDue(); }};
    }

    // Takes the search's counters and shows them.
    void showCounts(const SearchEngine &engine)
    {
        FileCount = engine.fileCount();
        FolderCount = engine.folderCount();
        m_countsChanged = true;
        showCounts();
    }

private:
    // Shows the counters when a pass ended since they were last shown.
    void showCounts()
    {
        if (!m_countsChanged)
            return;
        m_window.STxFileCnt->setText(QString::number(FileCount));
        m_window.STxFldrCnt->setText(QString::number(FolderCount));
        m_countsChanged = false;
    }

    void pumpWhenDue()
    {
        if (m_sincePump.isValid() && m_sincePump.elapsed() < kPumpIntervalMs)
            return;
        // The first pump always shows the grid: the view still has the rows of the last search.
        if (!m_sinceShown.isValid() || m_sinceShown.elapsed() >= kShowIntervalMs) {
            m_window.syncGrid();
            showCounts();
            m_sinceShown.start();
        }
        QCoreApplication::processEvents();
        m_sincePump.start();
    }

    TfmFolderTree &m_window;
    QElapsedTimer m_sincePump;   // invalid until the first pump, which comes with the first folder
    QElapsedTimer m_sinceShown;  // since the view and the counters were last brought up to date
    bool m_countsChanged = false;
};
}  // namespace

void TfmFolderTree::runSearch()
{
    // Hidden and freed before any message box of this handler opens, also on an error.
    OwnedWindow<TfmAnimate> animate(fmAnimate, std::make_unique<TfmAnimate>(this));
    animate->AnimateStart(this, u"ファイルの検索処理中！！"_s, aviFindFile);
    setSearching(true);

    SearchPump pump(*this);
    SearchEngine engine(SearchState{grid(), IniFlData, CharWidth, [] { return StopRequested; }},
                        &platform::makeSystemDirWalker, pump.hooks());
    try {
        engine.beginSearch(extensionItems());
        ExtFilter = engine.extFilter();
        engine.search(FldrTreeDt.FmPath);
    } catch (...) {
        // The busy window goes and the buttons come back before the error is shown; the grid
        // holds a part of a listing, so it is not offered for export.
        animate.release();
        syncGrid();
        pump.showCounts(engine);
        setSearching(false);
        throw;
    }
    pump.showCounts(engine);
    animate.release();
    QCoreApplication::processEvents();
    engine.endSearch();
    syncGrid();
    setSearching(false);
    BtnXlsCnv->setEnabled(true);
    reportLimits(engine);
}

void TfmFolderTree::reportLimits(const SearchEngine &engine)
{
    if (!isVisible())
        return;
    if (engine.capReached())
        QMessageBox::information(this, windowTitle(), rowLimitText(kMaxSearchRows));
    if (engine.depthReached())
        QMessageBox::information(this, windowTitle(), depthLimitText());
}

void TfmFolderTree::BtnXlsCnvClick()
{
    guarded(this, [this] {
        if (grid().RowCount() <= 1)
            return;
        QString reason;
        if (!ExportGridToExcel(grid(), ColTypes, &reason))
            showError(this, QString::fromUtf16(kExportFailedMessage), reason);
    });
}

void TfmFolderTree::BtnPrgEndClick()
{
    guarded(this, [this] {
        StopRequested = true;
        const WinRect outer = outerRect(this);
        FldrTreeDt.Height = outer.height;
        FldrTreeDt.Width = outer.width;
        try {
            WriteFldrTreeDt(kStateName, FldrTreeDt);
        } catch (...) {
            // The window stays open, so later searches must still run.
            StopRequested = false;
            throw;
        }
        close();
    });
}

}  // namespace qm
