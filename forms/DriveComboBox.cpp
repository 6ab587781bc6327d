// Quillmark — the picker's drive box.
#include "DriveComboBox.h"
#include "text/PathText.h"

#include "picker/DriveList.h"
#include "os/FileError.h"

#include <QSignalBlocker>
#include <QStyle>

using namespace Qt::Literals::StringLiterals;

namespace qm {

// Fills itself lazily: drives(), drive(), setDrive() and showing the box all go through
// probeDrives, which asks for the machine's drives unless setDrives has already supplied some.
// Index changes are forwarded as changed().
DriveComboBox::DriveComboBox(QWidget *parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, &DriveComboBox::changed);
}

void DriveComboBox::probeDrives()
{
    if (m_probed)
        return;
    // Runs before m_probed is set, so if it throws, the next access tries again.
    const QStringList found = machineDrives();
    const QSignalBlocker quiet(this);
    setDrives(found);
}

void DriveComboBox::showEvent(QShowEvent *event)
{
    probeDrives();
    QComboBox::showEvent(event);
}

QStringList DriveComboBox::drives()
{
    probeDrives();
    return m_drives;
}

void DriveComboBox::setDrives(const QStringList &mountPoints)
{
    // Must come before drive() below, which would otherwise probe and call back into setDrives.
    m_probed = true;
    const QString before = currentData().toString();
    {
        // Clearing and refilling moves the index several times; blocking these signals leaves the
        // single comparison at the end to decide on changed().
        const QSignalBlocker quiet(this);
        clear();
        const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
        for (const QString &mount : mountPoints)
            addItem(icon, mount, mount);
        m_drives = mountPoints;
        setCurrentIndex(mountPoints.isEmpty() ? -1 : 0);
    }
    if (drive() != before)
        emit changed();
}

QString DriveComboBox::drive()
{
    probeDrives();
    return currentData().toString();
}

void DriveComboBox::setDrive(const QString &mountPoint)
{
    const int index = drives().indexOf(mountPoint);
    if (index < 0)
        throw platform::FileError(platform::FileOp::ReadFolder, filePath(mountPoint),
                                  platform::kNoSuchDrive);
    setCurrentIndex(index);  // emits changed() through currentIndexChanged when it moves
}

}  // namespace qm
