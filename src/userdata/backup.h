#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

// Backups of the user's own data: one zip archive (".lxbak") holding consistent copies of the
// user database and of the library files the editors have written (every library file for a
// full backup), the INI files of the data folder, and a manifest naming the program version,
// the date and each file's SHA-256. Databases are copied with the engine's online backup, so a
// backup may run while the program writes. Everything here is QtCore and may run on any
// thread; nothing touches a window.
namespace userdata {

// What went wrong, as one Chinese sentence for the user (the engine's or system's text after it).
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const { return message_; }

private:
    QString message_;
};

// Progress of a long step, in thousandths; called on the working thread.
using Progress = std::function<void(int permille)>;

// The program version written into every manifest (and the newest one restore accepts).
QString programVersion();

// The files a backup takes from a data folder, relative to it: the user database, the edited
// (or, when `full`, every) library file in syslib/, and the INI files, where they exist.
QStringList backupFiles(const QString &home, bool full);

// Writes the archive atomically: a failure leaves no file (and an older archive of that name
// untouched). The archive is read back and checked before it takes its name. Throws Failure.
void backup(const QString &home, const QString &archive, bool full = false, const Progress &progress = {});

// "~/Lexorin-备份-YYYYMMDD-HHMM.lxbak" for that time.
QString defaultArchivePath(const QDateTime &when);

// What a checked archive holds.
struct ArchiveInfo {
    QString version;        // program version that wrote it
    QString date;           // when, ISO 8601
    QStringList files;      // relative paths
};

// Checks an archive whole without changing anything: manifest, every file's SHA-256, each
// database's integrity check, and that every library file opens with the password of the
// archive's own lexorin.ini. Throws Failure with a message that says why it is refused.
ArchiveInfo checkArchive(const QString &archive);

// Puts the archive's files into the data folder: checks it whole first, backs up the current
// data into backup/ of the data folder, then replaces each file by a rename; on any failure the
// files already replaced are put back. Nothing is changed when it throws. The program's own
// connections must be closed by the caller. Returns the path of the backup of the old data
// (empty when the folder held none of the files).
QString restore(const QString &home, const QString &archive, const Progress &progress = {});

// Automatic backups: at most one a day into the data folder's backup/, the newest 7 kept.
// [backup] auto=0 in lexorin.ini turns them off.
bool autoBackupEnabled(const QString &home);
void setAutoBackupEnabled(const QString &home, bool on);
QString autoBackupFolder(const QString &home);
// Whether no automatic backup was made on that day yet (and they are on).
bool autoBackupDue(const QString &home, const QDate &today);
// Makes today's backup and removes all but the newest 7; returns its path. Throws Failure.
QString autoBackup(const QString &home, const QDateTime &now);

// Faults injected by tests: restore fails after this many files were replaced (-1: never).
int &restoreFailAfter();

} // namespace userdata
