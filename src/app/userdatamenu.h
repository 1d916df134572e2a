#pragma once
#include "userdata/backup.h"
#include "userdata/transfer.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace userdata {
class DataLock;
}

// The commands of the menu "系统设置" that keep the user's data: backup and restore, export and
// import of the user libraries and the code library, and the automatic backup at start. The
// long work runs on a worker thread while a progress bar shows; the window stays live.
class TUserData : public QObject
{
    Q_OBJECT
public:
    // Adds the commands to `menu`; `window` owns every box and dialog they open.
    TUserData(QWidget *window, QMenu *menu);

    QAction *backupAction;      // "备份用户数据"
    QAction *fullBackupAction;  // "完整备份": every library file as well
    QAction *restoreAction;     // "恢复用户数据"
    QAction *exportUserAction;  // "导出用户函数库"
    QAction *importUserAction;  // "导入用户函数库"
    QAction *exportCodeAction;  // "导出代码库"
    QAction *importCodeAction;  // "导入代码库"
    QAction *autoAction;        // "启动时自动备份" (checkable)

    // What the commands ask the user, replaceable by tests. Empty answers cancel.
    struct Dialogs {
        std::function<QString(QWidget *, const QString &caption, const QString &path, const QString &filter)> saveFile;
        std::function<QString(QWidget *, const QString &caption, const QString &filter)> openFile;
        // The index of the chosen item, -1 when cancelled.
        std::function<int(QWidget *, const QString &caption, const QString &label, const QStringList &items)> chooseItem;
        std::function<userdata::OnConflict(QWidget *, int clashes, bool articles)> conflict;
        std::function<void()> restart;
    };
    static Dialogs &dialogs();
    // The program's hold on its data folder (set by main); a restore takes it whole.
    static userdata::DataLock *&programLock();

    // The question asked once per import when names clash.
    static userdata::OnConflict askConflict(QWidget *parent, int clashes, bool articles);

    // Makes today's automatic backup on a worker thread when one is due; never waits for it.
    static void startAutomaticBackup(QObject *owner);

public slots:
    void backupClick();
    void fullBackupClick();
    void restoreClick();
    void exportUserClick();
    void importUserClick();
    void exportCodeClick();
    void importCodeClick();
    void autoClick(bool on);

private:
    // Runs `work` on a worker thread with a progress bar over the window; returns its error
    // text, empty on success.
    QString runWithProgress(const QString &title, const std::function<void(const userdata::Progress &)> &work);
    void backupTo(bool full);
    int chooseUserLibrary(const QString &caption);
    QWidget *window_;
};
