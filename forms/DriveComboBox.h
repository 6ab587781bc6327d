// Quillmark — the picker's drive box: one entry per mounted file system.
#pragma once

#include <QComboBox>
#include <QStringList>

namespace qm {

class DriveComboBox : public QComboBox {
    Q_OBJECT
public:
    // Filled with machineDrives().
    explicit DriveComboBox(QWidget *parent = nullptr);

    // Replaces the offered drives (mount points, shown in this order); the first becomes current.
    // Emits changed() only when the current drive differs afterwards.
    void setDrives(const QStringList &mountPoints);
    QStringList drives() const { return m_drives; }

    // The current drive's mount point.
    QString drive() const;
    // Makes mountPoint current; emits changed() when it was not. Throws std::runtime_error naming
    // mountPoint when it is not one of drives().
    void setDrive(const QString &mountPoint);

signals:
    // The current drive changed, by the user or by setDrive.
    void changed();

private:
    QStringList m_drives;
};

}  // namespace qm
