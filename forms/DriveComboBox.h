// Quillmark — the picker's drive box: one entry per mounted file system.
#pragma once

#include <QComboBox>
#include <QStringList>

namespace qm {

class DriveComboBox : public QComboBox {
    Q_OBJECT
public:
    // Empty until its drives are first asked for or it is shown: then filled with
    // machineDrives(). Probing a dead network mount can block, so a box that is never shown never
    // touches a mount.
    explicit DriveComboBox(QWidget *parent = nullptr);

    // Replaces the offered drives (mount points, shown in this order); the first becomes current.
    // Emits changed() only when the current drive differs afterwards.
    void setDrives(const QStringList &mountPoints);
    QStringList drives();

    // The current drive's mount point.
    QString drive();
    // Makes mountPoint current; emits changed() when it was not. Throws std::runtime_error naming
    // mountPoint when it is not one of drives().
    void setDrive(const QString &mountPoint);

protected:
    void showEvent(QShowEvent *event) override;

signals:
    // The current drive changed, by the user or by setDrive.
    void changed();

private:
    // Fills the box from machineDrives() once, without emitting changed().
    void probeDrives();

    QStringList m_drives;
    bool m_probed = false;  // machineDrives() ran, or setDrives() gave the drives
};

}  // namespace qm
