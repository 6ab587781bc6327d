// Quillmark — the picker's folder list.
#include "DirectoryListBox.h"

#include "picker/DriveList.h"
#include "picker/FolderList.h"
#include "FormUtils.h"
#include "text/PathText.h"
#include "os/PathRules.h"

#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace qm {

namespace {
// Turns one folder into a flat list of indented entries, each carrying its full path in bytes.
// Double-click, Enter and the text setters all end in setDirectoryBytes, which cleans the path,
// reads the subfolders, stores m_dir and lets fill rebuild the entries. Reading comes first, so a
// failure leaves the old list standing. The drive methods move nothing themselves: they compare
// m_dir with the mount points held in m_drives and m_driveBytes.
constexpr int kPathRole = Qt::UserRole;       // the entry's folder, as file-name bytes
constexpr int kLevelRole = Qt::UserRole + 1;  // depth of indentation
constexpr int kIndent = 10;                   // pixels per level

// Indents each entry by its level, like the folders of a path.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem shifted(option);
        // Only the left edge moves, so the right edge stays and the entry gets narrower: level 3
        // starts 30 pixels further in.
        shifted.rect.setLeft(option.rect.left() + kIndent * index.data(kLevelRole).toInt());
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Adds the same shift that paint uses, so that the view reserves room for the whole
        // indented text.
        size.rwidth() += kIndent * index.data(kLevelRole).toInt();
        return size;
    }
};
}  // namespace

DirectoryListBox::DirectoryListBox(QWidget *parent)
    : QListWidget(parent), m_dir(QByteArray::fromStdString(pathString(platform::mainRoot())))
{
    setDrives({bytesText(m_dir)});
    setItemDelegate(new IndentDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Opening is double-click or Enter; itemActivated would open on a single click in some styles.
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { guarded(this, [&] { openRow(row(item)); }); });
}

void DirectoryListBox::showEvent(QShowEvent *event)
{
    // An earlier setDirectoryBytes may already have filled the list; then showing it reads nothing
    // again.
    if (!m_filled) {
        try {
            fill(m_dir, subfolderNames(m_dir));
        } catch (const std::exception &) {
            // This fill sets m_filled too, so later shows do not retry the failed folder.
            fill(m_dir, {});  // a folder that cannot be read still shows itself
        }
    }
    QListWidget::showEvent(event);
}

QString DirectoryListBox::directory() const
{
    return bytesText(m_dir);
}

void DirectoryListBox::setDirectory(const QString &path)
{
    setDirectoryBytes(pathBytes(path));
}

void DirectoryListBox::setDirectoryBytes(const QByteArray &path)
{
    const QByteArray dir = cleanFolder(path, m_dir);
    const QByteArrayList subfolders = subfolderNames(dir);  // throws before anything changes
    // Compared before m_dir is overwritten. Setting the folder already shown still rereads its
    // subfolders, but emits nothing.
    const bool moved = dir != m_dir;
    m_dir = dir;
    fill(dir, subfolders);
    if (moved)
        emit changed();
}

void DirectoryListBox::setDrives(const QStringList &mountPoints)
{
    m_drives = mountPoints;
    // Rebuilt together with m_drives, because an index found in m_driveBytes is used to look up
    // m_drives.
    m_driveBytes.clear();
    for (const QString &mount : mountPoints)
        m_driveBytes.append(pathBytes(mount));
}

QString DirectoryListBox::drive() const
{
    // value() gives an empty string for an index outside the list, where at() would assert.
    return m_drives.value(driveIndex(m_dir, m_driveBytes));
}

QString DirectoryListBox::driveOf(const QByteArray &path) const
{
    // A root length of 0 means a relative path. It has to be caught here, since cleanFolder would
    // resolve it against m_dir and yield a drive.
    if (platform::rootLength(bytesView(path)) == 0)
        return {};
    return m_drives.value(driveIndex(cleanFolder(path, m_dir), m_driveBytes));
}

void DirectoryListBox::setDrive(const QString &mountPoint)
{
    // When the folder shown is already on that drive, the list stays in it instead of jumping to
    // the mount point.
    if (mountPoint != drive())
        setDirectory(mountPoint);
}

void DirectoryListBox::openRow(int row)
{
    const QListWidgetItem *entry = item(row);
    // The path is taken out of the entry before the call, because fill's clear() deletes the
    // entry. A row outside the list, such as -1 for no current row, does nothing.
    if (entry)
        setDirectoryBytes(entry->data(kPathRole).toByteArray());
}

void DirectoryListBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Taken here so that the dialog does not treat Enter as its default button.
        guarded(this, [&] { openRow(currentRow()); });
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void DirectoryListBox::fill(const QByteArray &dir, const QByteArrayList &subfolders)
{
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // Holds back painting until the rebuilt list is complete.
    setUpdatesEnabled(false);
    clear();
    const QByteArrayList chain = folderChain(dir);
    // For "/home/ann" the chain "/", "/home", "/home/ann" gets levels 0, 1 and 2. The last
    // separator of "/home/ann" is at 5, so its text starts at 6: "ann".
    for (qsizetype level = 0; level < chain.size(); ++level) {
        const QByteArray &path = chain.at(level);
        // The root shows itself; a folder below it its own name.
        const QString text = bytesText(
            level == 0 ? path : path.mid(path.lastIndexOf(platform::pathSeparator()) + 1));
        auto *entry = new QListWidgetItem(openIcon, text, this);
        entry->setData(kPathRole, path);
        entry->setData(kLevelRole, int(level));
    }
    // Taken before the subfolders are added, so it is the row of dir itself: 2 in a chain of
    // three, whose subfolders then get level 3.
    const int current = count() - 1;
    const int subLevel = int(chain.size());
    for (const QByteArray &name : subfolders) {
        auto *entry = new QListWidgetItem(closedIcon, bytesText(name), this);
        // The full path in bytes is kept beside the displayed text, which may have lost bytes that
        // are not UTF-8.
        entry->setData(kPathRole, joinFolder(dir, name));
        entry->setData(kLevelRole, subLevel);
    }
    setCurrentRow(current);
    setUpdatesEnabled(true);
    m_filled = true;
    scrollToItem(item(current), QAbstractItemView::PositionAtCenter);
}

}  // namespace qm
