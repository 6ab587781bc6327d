// Quillmark — the settings dialog: folder marker, extension list and the two display switches.
#include "pgFmFtSetting.h"

#include "FormUtils.h"
#include "settings/IniFlData.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace qm {

// Lets the user edit the stored settings and writes them back on request. The constructor builds
// the controls and connects them, then FormCreate reads a TIniFlData and fills them in.
// BtnEntryClick goes the other way: it collects the controls into a fresh TIniFlData, refuses
// texts that are too long, saves and closes. The extension text "*.*" stands for the ticked
// CkBxAllSel; any other text is spread over the grid's rows. SetEntry tells the caller how the
// dialog ended.
TfmFtSetting *fmFtSetting = nullptr;

namespace {
QCheckBox *checkBox(QWidget *parent, const QString &name, const QString &text)
{
    auto *box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

}  // namespace

// While a cell is being edited its new text exists only in the editor widget, a direct child of
// the viewport, and extCell would still return the old text. The data is committed before the
// editor is closed, because closing alone would drop it. NoHint keeps the view from opening an
// editor on a neighbouring cell.
void ExtendGrid::commitPendingEdit()
{
    if (state() != QAbstractItemView::EditingState)
        return;
    for (QWidget *editor : viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (editor->isVisible() && editor->isWidgetType() && editor != viewport()) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
}

TfmFtSetting::TfmFtSetting(QWidget *parent) : QDialog(parent)
{
    setObjectName(u"fmFtSetting"_s);
    setWindowTitle(u"fmFtSetting"_s);
    setFont(gothicFont(19));
    setBackgroundColor(this, kSkyBlue);
    resize(224, 229);

    STxFldrStr = makeStaticText(this, u"STxFldrStr"_s, u"ﾌｫﾙﾀﾞｰ識別文字"_s, true, Qt::AlignCenter);
    placeControl(STxFldrStr, 12, 11, 145, 21);

    EdFldrStr = new QLineEdit(this);
    EdFldrStr->setObjectName(u"EdFldrStr"_s);
    placeControl(EdFldrStr, 160, 8, 49, 27);
    // The edit keeps its text in upper case, as typed.
    connect(EdFldrStr, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited comes only from the user's typing, so the setText below does not call this
        // again, and a marker loaded by FormCreate is shown as stored. setText moves the cursor to
        // the end, hence the saved position: a "b" typed inside "AC" gives "ABC" with the cursor
        // still after the B.
        const QString upper = text.toUpper();
        if (upper != text) {
            const int pos = EdFldrStr->cursorPosition();
            EdFldrStr->setText(upper);
            EdFldrStr->setCursorPosition(pos);
        }
    });

    CkBxAllSel = checkBox(this, u"CkBxAllSel"_s, u"全ﾌｧｲﾙ選択"_s);
    placeControl(CkBxAllSel, 12, 40, 125, 22);

    StGExtend = new ExtendGrid(kExtRows, 1, this);
    StGExtend->setObjectName(u"StGExtend"_s);
    placeControl(StGExtend, 8, 68, 94, 153);
    StGExtend->setHorizontalHeaderLabels({u"Ext."_s});
    StGExtend->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Merely moving to a cell can open its editor, so one may still be open when the settings are
    // saved; BtnEntryClick commits it first.
    StGExtend->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Tab moves from cell to cell inside the grid instead of on to the next control.
    StGExtend->setTabKeyNavigation(true);
    StGExtend->setShowGrid(true);
    StGExtend->setWordWrap(false);
    StGExtend->setTextElideMode(Qt::ElideNone);
    QHeaderView *rows = StGExtend->verticalHeader();
    // The minimum is lowered before the sizes are set, since the style's own minimum could
    // otherwise make the rows higher than 20.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(20);
    rows->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QHeaderView *cols = StGExtend->horizontalHeader();
    cols->setMinimumSectionSize(1);
    cols->setDefaultSectionSize(46);
    cols->setFixedHeight(20);
    cols->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cols->setHighlightSections(false);
    rows->setHighlightSections(false);
    // Every row gets a header item and a cell item now, because FormCreate sets their texts
    // without testing for null. The table owns them.
    for (int r = 0; r < kExtRows; ++r) {
        StGExtend->setVerticalHeaderItem(r, new QTableWidgetItem(QString()));
        StGExtend->setItem(r, 0, new QTableWidgetItem(QString()));
    }

    CkBxTmStamp = checkBox(this, u"CkBxTmStamp"_s, u"ﾀｲﾑｽﾀﾝﾌﾟ"_s);
    placeControl(CkBxTmStamp, 114, 80, 97, 22);
    CkBxFldrNam = checkBox(this, u"CkBxFldrNam"_s, u"ﾌｫﾙﾀﾞｰ名"_s);
    placeControl(CkBxFldrNam, 114, 112, 102, 22);
    BtnEntry = makeButton(this, u"BtnEntry"_s, u"登 録"_s);
    placeControl(BtnEntry, 134, 144, 60, 25);
    BtnCancel = makeButton(this, u"BtnCancel"_s, u"ｷｬﾝｾﾙ"_s);
    placeControl(BtnCancel, 134, 188, 60, 25);

    setTabChain({EdFldrStr, CkBxAllSel, StGExtend, CkBxTmStamp, CkBxFldrNam, BtnEntry, BtnCancel});

    connect(CkBxAllSel, &QCheckBox::clicked, this, &TfmFtSetting::CkBxAllSelClick);
    connect(BtnEntry, &QPushButton::clicked, this, &TfmFtSetting::BtnEntryClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TfmFtSetting::BtnCancelClick);

    // Must stay last: FormCreate uses the controls and the grid items made above.
    guarded(this, [this] { FormCreate(); });
}

// Rows count from 1 here and from 0 in the table, so extCell(1) reads item(0, 0). A missing item
// reads as empty text.
QString TfmFtSetting::extCell(int row) const
{
    const QTableWidgetItem *item = StGExtend->item(row - 1, 0);
    return item ? item->text() : QString();
}

QString TfmFtSetting::rowNumber(int row) const
{
    const QTableWidgetItem *item = StGExtend->verticalHeaderItem(row - 1);
    return item ? item->text() : QString();
}

void TfmFtSetting::FormCreate()
{
    PlaceSubForm(this, true);
    // Widths follow the grid's character width: two characters for the row number, four for the
    // extension, plus 4 pixels each. With c = 8 that is 20 and 36.
    const int c = GridCharWidth(StGExtend);
    StGExtend->verticalHeader()->setFixedWidth(2 * c + 4);
    StGExtend->setColumnWidth(0, 4 * c + 4);
    StGExtend->setCornerButtonEnabled(false);
    setCornerText(StGExtend, u"No"_s);

    TIniFlData data;
    ReadIniFlData(data);
    EdFldrStr->setText(data.FldrStr);
    // For "*.*" the row numbers and cells keep the empty texts from the constructor.
    if (data.ExtdStr == u"*.*"_s) {
        CkBxAllSel->setChecked(true);
    } else {
        CkBxAllSel->setChecked(false);
        for (int r = 1; r <= kExtRows; ++r)
            StGExtend->verticalHeaderItem(r - 1)->setText(QString::asprintf("%2d", r));
        // The rows must not outnumber kExtRows, as item() returns null beyond the last row.
        const QStringList rows = splitExtendRows(data.ExtdStr);
        for (qsizetype r = 0; r < rows.size(); ++r)
            StGExtend->item(int(r), 0)->setText(rows[r]);
    }
    // setChecked does not emit clicked, so the grid's state has to be matched to the box by hand.
    CkBxAllSelClick();
    CkBxTmStamp->setChecked(data.TmStamp);
    CkBxFldrNam->setChecked(data.FldrNam);
}

void TfmFtSetting::CkBxAllSelClick()
{
    SetGridEnabled(StGExtend, !CkBxAllSel->isChecked());
}

void TfmFtSetting::BtnEntryClick()
{
    guarded(this, [this] {
        StGExtend->commitPendingEdit();
        TIniFlData data;
        data.FldrStr = EdFldrStr->text();
        // With the box ticked the cells are not read: "*.*" replaces the extension list in the
        // settings, and the next dialog starts with an empty grid.
        if (CkBxAllSel->isChecked()) {
            data.ExtdStr = u"*.*"_s;
        } else {
            QStringList cells;
            for (int r = 1; r <= kExtRows; ++r)
                cells.append(extCell(r));
            data.ExtdStr = joinExtendRows(cells);
        }
        data.TmStamp = CkBxTmStamp->isChecked();
        data.FldrNam = CkBxFldrNam->isChecked();
        // A longer text would be read back cut and saved cut the next time: refuse it whole.
        if (const QString key = overlongIniKey(data); !key.isEmpty()) {
            const bool marker = key == u"FldrStr"_s;
            showError(this, (marker ? u"「%1」が長すぎます（%2文字）。\n%3文字以内にしてください。"_s
                                    : u"「%1」が長すぎます（カンマを含めて%2文字）。\n合わせて%3文字以内にしてください。"_s)
                                .arg(marker ? STxFldrStr->text() : u"拡張子"_s)
                                .arg((marker ? data.FldrStr : data.ExtdStr).size())
                                .arg(kIniTextMax));
            return;
        }
        // Saving comes first: if it throws, SetEntry is not set and the dialog is not closed here.
        WriteIniFlData(data);
        SetEntry = true;
        close();
    });
}

void TfmFtSetting::BtnCancelClick()
{
    // Clears the flag of an earlier save, so a caller using the same dialog again does not take
    // this cancel for one.
    SetEntry = false;
    close();
}

}  // namespace qm
