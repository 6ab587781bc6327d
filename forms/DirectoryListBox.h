// Quillmark — the picker's folder list: the current folder with its ancestors above it and its
// subfolders below it, indented like a path.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QListWidget>
#include <QStringList>

namespace qm {

class DirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    // Starts on the root "/", read only when the list is first shown or moved, so that a list
    // that is never shown touches no folder. Does not use or change the process's working
    // directory.
    explicit DirectoryListBox(QWidget *parent = nullptr);

    // The folder shown, absolute, without a trailing separator except for the root "/", as path
    // bytes (text/PathText.h): the list keeps and opens folders by these, so a name that is not
    // UTF-8 is entered by its real bytes. directory() is the same as text, for showing: such a
    // name reads with U+FFFD in its place.
    QByteArray directoryBytes() const { return m_dir; }
    QString directory() const;

    // Shows path (a relative one counts from the folder shown now); emits changed() when the
    // folder differs from the one shown. Throws std::runtime_error naming the folder when it
    // cannot be read (missing, not a folder, no permission); the list then stays as it was.
    // setDirectory takes the path as text, a folder typed or stored.
    void setDirectoryBytes(const QByteArray &path);
    void setDirectory(const QString &path);

    // The mount points that count as drives (default: "/" only), as the drive box shows them.
    void setDrives(const QStringList &mountPoints);
    // The drive of the folder shown, one of those mount points.
    QString drive() const;
    // The drive that holds path (path bytes) in the form setDirectoryBytes gives it: clean, with
    // the system's separators, nothing above the root. Empty for a relative path, whose drive
    // depends on where the list stands, and for one on none of the drives.
    QString driveOf(const QByteArray &path) const;
    // Moves to mountPoint's root when the folder shown is on another drive; throws as
    // setDirectory.
    void setDrive(const QString &mountPoint);

    // Opens the entry in the given row, as a double-click or Enter on it does. Throws as
    // setDirectory; the user's double-click and Enter show the error instead and stay.
    void openRow(int row);

signals:
    // The folder shown changed.
    void changed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fill(const QByteArray &dir, const QByteArrayList &subfolders);

    QByteArray m_dir;
    QStringList m_drives;
    QByteArrayList m_driveBytes;  // m_drives as path bytes, to hold against m_dir
    bool m_filled = false;  // the entries show m_dir
};

}  // namespace qm
