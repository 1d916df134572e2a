/*
 * Builds the data-keeping commands of the menu and runs them. Most commands ask the user through
 * the replaceable dialogs() set, hand the real work to a userdata function that runWithProgress
 * runs on a worker thread under a window-modal progress bar, and then show either the error text
 * or a success message. When imported names clash, the worker asks the conflict question on the UI
 * thread through askOnUiThread and waits for the answer. A restore holds the data folder
 * exclusively, closes the databases before the files are replaced, and restarts the program on
 * success. The automatic backup at start runs on its own idle-priority thread.
 */
#include "app/userdatamenu.h"

#include "platform/msg.h"
#include "platform/singleinstance.h"
#include "storage/datamodules.h"
#include "userdata/backup.h"
#include "userdata/datalock.h"
#include "util/mylib.h"
#include "util/settings.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>

using userdata::OnConflict;

namespace {

const QString kArchiveFilter = QStringLiteral("Lexorin 备份 (*.lxbak)");
const QString kJsonFilter = QStringLiteral("JSON 文件 (*.json)");

QString home()
{
    return Tmylib::getpath();
}

QString userDb()
{
    return Tdm::userPath();
}

// Builds the import summary; only nonzero counts appear. For example, functions with added 5,
// renamed 2, skipped 1 give "导入完成：新增 5 个函数（其中 2 个函数改名加了“（导入）”），跳过 1 个函数。".
QString importText(const userdata::ImportResult &r, bool articles)
{
    const QString what = articles ? QStringLiteral("篇文章") : QStringLiteral("个函数");
    QString s = QStringLiteral("导入完成：新增 %1 %2").arg(r.added).arg(what);
    if (r.renamed)
        s += QStringLiteral("（其中 %1 %2改名加了“（导入）”）").arg(r.renamed).arg(what);
    if (r.replaced)
        s += QStringLiteral("，替换 %1 %2").arg(r.replaced).arg(what);
    if (r.skipped)
        s += QStringLiteral("，跳过 %1 %2").arg(r.skipped).arg(what);
    if (r.categories)
        s += QStringLiteral("，新增 %1 个分类").arg(r.categories);
    return s + QStringLiteral("。");
}

// The user's answer of the conflict question, from the worker's side: asked on the UI thread.
OnConflict askOnUiThread(QWidget *window, int clashes, bool articles)
{
    OnConflict answer = OnConflict::Cancel;
    // Must be called from a thread other than the window's: BlockingQueuedConnection waits until
    // the lambda has run on the UI thread, which is why `answer` can be captured by reference.
    // Called on the UI thread itself, it would wait on itself.
    QMetaObject::invokeMethod(
        window, [&] { answer = TUserData::dialogs().conflict(window, clashes, articles); }, Qt::BlockingQueuedConnection);
    return answer;
}

} // namespace

// A function-local static, built on the first call; callers get a reference, so any member can be
// swapped for the rest of the run.
TUserData::Dialogs &TUserData::dialogs()
{
    static Dialogs d{
        [](QWidget *p, const QString &caption, const QString &path, const QString &filter) {
            return QFileDialog::getSaveFileName(p, caption, path, filter);
        },
        [](QWidget *p, const QString &caption, const QString &filter) {
            // No starting path is passed in: open dialogs always start in the user's home folder.
            return QFileDialog::getOpenFileName(p, caption, QDir::homePath(), filter);
        },
        [](QWidget *p, const QString &caption, const QString &label, const QStringList &items) {
            bool ok = false;
            const QString item = QInputDialog::getItem(p, caption, label, items, 0, false, &ok);
            // The chosen text is mapped back with indexOf, so among equal items the first one's
            // index is returned; a cancelled dialog gives -1.
            return ok ? items.indexOf(item) : -1;
        },
        [](QWidget *p, int clashes, bool articles) { return TUserData::askConflict(p, clashes, articles); },
        [] {
            // A new program on the restored data; this one ends.
            platform::restartProgram();
            QCoreApplication::quit();
        }};
    return d;
}

// Returns a reference to a static pointer so main can set it; it stays null until then, and a
// restore then takes a lock of its own.
userdata::DataLock *&TUserData::programLock()
{
    static userdata::DataLock *lock = nullptr;
    return lock;
}

OnConflict TUserData::askConflict(QWidget *parent, int clashes, bool articles)
{
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("导入"));
    box.setIcon(QMessageBox::Question);
    // Plain text, so the count and the text are never read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(articles ? QStringLiteral("有 %1 篇文章与同一分类中已有的文章同名。怎样处理这些文章？").arg(clashes)
                         : QStringLiteral("有 %1 个函数与库中已有的函数同名。怎样处理这些函数？").arg(clashes));
    box.setInformativeText(QStringLiteral("两者都保留：导入的名称后加“（导入）”\n替换：用导入的替换已有的\n跳过：保留已有的，不导入这些"));
    QPushButton *both = box.addButton(QStringLiteral("两者都保留"), QMessageBox::AcceptRole);
    QPushButton *replace = box.addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
    QPushButton *skip = box.addButton(QStringLiteral("跳过"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(both);
    box.exec();
    // Only the three accept buttons lead to an action; the 取消 button, or no click at all, gives
    // Cancel.
    if (box.clickedButton() == both)
        return OnConflict::Both;
    if (box.clickedButton() == replace)
        return OnConflict::Replace;
    if (box.clickedButton() == skip)
        return OnConflict::Skip;
    return OnConflict::Cancel;
}

TUserData::TUserData(QWidget *window, QMenu *menu) : QObject(window), window_(window)
{
    menu->addSeparator();
    backupAction = menu->addAction(QStringLiteral("备份用户数据"), this, &TUserData::backupClick);
    fullBackupAction = menu->addAction(QStringLiteral("完整备份"), this, &TUserData::fullBackupClick);
    fullBackupAction->setToolTip(QStringLiteral("用户数据和全部函数库文件"));
    restoreAction = menu->addAction(QStringLiteral("恢复用户数据"), this, &TUserData::restoreClick);
    autoAction = menu->addAction(QStringLiteral("启动时自动备份"));
    autoAction->setCheckable(true);
    // The box gets the stored state before `toggled` is connected, so setting it here does not
    // call autoClick and write the setting back.
    autoAction->setChecked(userdata::autoBackupEnabled(home()));
    connect(autoAction, &QAction::toggled, this, &TUserData::autoClick);
    menu->addSeparator();
    exportUserAction = menu->addAction(QStringLiteral("导出用户函数库"), this, &TUserData::exportUserClick);
    importUserAction = menu->addAction(QStringLiteral("导入用户函数库"), this, &TUserData::importUserClick);
    exportCodeAction = menu->addAction(QStringLiteral("导出代码库"), this, &TUserData::exportCodeClick);
    importCodeAction = menu->addAction(QStringLiteral("导入代码库"), this, &TUserData::importCodeClick);
    // Fixed object names let each action be looked up by name, for example with findChild.
    backupAction->setObjectName(QStringLiteral("backupAction"));
    fullBackupAction->setObjectName(QStringLiteral("fullBackupAction"));
    restoreAction->setObjectName(QStringLiteral("restoreAction"));
    autoAction->setObjectName(QStringLiteral("autoAction"));
    exportUserAction->setObjectName(QStringLiteral("exportUserAction"));
    importUserAction->setObjectName(QStringLiteral("importUserAction"));
    exportCodeAction->setObjectName(QStringLiteral("exportCodeAction"));
    importCodeAction->setObjectName(QStringLiteral("importCodeAction"));
}

// Progress is in thousandths (0–1000). Each update is posted from the worker to qApp's thread and
// goes through a QPointer, so an update that arrives after the bar is gone does nothing. Only
// userdata::Failure, DbError and std::exception are turned into the returned text. The lambda
// captures locals by reference, which holds because the thread is waited for before returning.
QString TUserData::runWithProgress(const QString &title, const std::function<void(const userdata::Progress &)> &work)
{
    QProgressDialog bar(window_);
    bar.setObjectName(QStringLiteral("userDataProgress"));
    bar.setWindowTitle(title);
    bar.setLabelText(title + QStringLiteral("……"));
    bar.setRange(0, 1000);
    // No cancel button: once started, the work runs to its end.
    bar.setCancelButton(nullptr);
    bar.setWindowModality(Qt::WindowModal);
    // The bar only appears after 300 ms, so quick work shows nothing.
    bar.setMinimumDuration(300);
    // Without these, reaching 1000 would hide or reset the bar while the worker may still be
    // running.
    bar.setAutoClose(false);
    bar.setAutoReset(false);
    bar.setValue(0);
    QPointer<QProgressDialog> guard(&bar);
    QString error;
    QEventLoop loop;
    QThread *worker = QThread::create([&] {
        try {
            work([guard](int permille) {
                QMetaObject::invokeMethod(qApp, [guard, permille] {
                    if (guard)
                        guard->setValue(permille);
                });
            });
        } catch (const userdata::Failure &e) {
            error = e.message();
        } catch (const DbError &e) {
            error = QString::fromUtf8(e.what());
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    });
    // Connected before start: a short job could otherwise finish before the connection exists, and
    // the loop would never quit.
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // The window keeps painting while the work runs; input goes to the progress bar only.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // `finished` comes just before the thread really ends; waiting ensures it has returned before
    // it is deleted.
    worker->wait();
    delete worker;
    // Runs the progress updates still queued for qApp now, while the bar exists, rather than
    // leaving them in the queue.
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
    return error;
}

void TUserData::backupClick()
{
    backupTo(false);
}

void TUserData::fullBackupClick()
{
    backupTo(true);
}

void TUserData::backupTo(bool full)
{
    const QString caption = full ? QStringLiteral("完整备份") : QStringLiteral("备份用户数据");
    // The proposed file name comes from userdata::defaultArchivePath for the current time; an
    // empty answer cancels.
    const QString path = dialogs().saveFile(window_, caption, userdata::defaultArchivePath(QDateTime::currentDateTime()),
                                            kArchiveFilter);
    if (path.isEmpty())
        return;
    // The folder is read here on the UI thread; the worker only uses this copy.
    const QString h = home();
    const QString error = runWithProgress(caption, [&](const userdata::Progress &p) { userdata::backup(h, path, full, p); });
    if (!error.isEmpty())
        platform::showError(window_, error);
    else
        platform::messageBox(window_, QStringLiteral("备份完成：") + QDir::toNativeSeparators(path), QStringLiteral("提示"));
}

void TUserData::restoreClick()
{
    const QString path = dialogs().openFile(window_, QStringLiteral("恢复用户数据"), kArchiveFilter);
    if (path.isEmpty())
        return;
    userdata::ArchiveInfo info;
    // The archive is checked before anything is asked or closed, so a bad file stops the restore
    // with the current data untouched.
    QString error = runWithProgress(QStringLiteral("检查备份文件"), [&](const userdata::Progress &) {
        info = userdata::checkArchive(path);
    });
    if (!error.isEmpty()) {
        platform::showError(window_, error);
        return;
    }
    if (!platform::askYesNo(window_,
                            QStringLiteral("用这个备份（%1 制作）替换当前的用户数据吗？\n当前的数据会先备份到 %2，恢复后程序将重新启动。")
                                .arg(info.date, QDir::toNativeSeparators(userdata::autoBackupFolder(home()))),
                            QStringLiteral("恢复用户数据")))
        return;
    // The folder must be ours alone: another window on it would keep writing the old files.
    userdata::DataLock *lock = programLock();
    userdata::DataLock own;
    // Uses main's lock when one was set, otherwise a lock held only for this call. Failing to hold
    // the folder exclusively stops the restore before any database is closed.
    if (!(lock ? lock->holdExclusive(home()) : own.holdExclusive(home()))) {
        platform::showError(window_, QStringLiteral("另一个本程序正在使用这个数据文件夹，请先关闭它再恢复。"));
        return;
    }
    // Every connection the program holds on the data files is closed before restore replaces them.
    dm()->closedb();
    sqdm()->FDQuery1.close();
    sqdm()->FDConnection1.disconnect();
    const QString h = home();
    error = runWithProgress(QStringLiteral("恢复用户数据"), [&](const userdata::Progress &p) { userdata::restore(h, path, p); });
    // The exclusive hold goes back to shared whether the restore succeeded or failed.
    if (lock)
        lock->share();
    if (!error.isEmpty()) {
        platform::showError(window_, error + QStringLiteral("\n当前的数据没有改变。"));
        return;
    }
    platform::messageBox(window_, QStringLiteral("恢复完成，程序将重新启动。"), QStringLiteral("提示"));
    // Released just before the restart so that the new program can take the folder.
    if (lock)
        lock->release();
    dialogs().restart();
}

// Returns the 1-based library number, or -1 on error or cancel. With titles A and B, the items are
// "1. A" and "2. B"; choosing the second gives index 1, so 2 is returned.
int TUserData::chooseUserLibrary(const QString &caption)
{
    QStringList titles;
    try {
        titles = userdata::userLibraryTitles(userDb());
    } catch (const std::exception &e) {
        platform::showError(window_, QString::fromUtf8(e.what()));
        return -1;
    }
    QStringList items;
    for (int i = 0; i < titles.size(); ++i)
        items << QStringLiteral("%1. %2").arg(i + 1).arg(titles.at(i));
    const int i = dialogs().chooseItem(window_, caption, QStringLiteral("用户函数库："), items);
    return i < 0 ? -1 : i + 1;
}

void TUserData::exportUserClick()
{
    const int n = chooseUserLibrary(QStringLiteral("导出用户函数库"));
    if (n < 0)
        return;
    const QString path = dialogs().saveFile(window_, QStringLiteral("导出用户函数库"),
                                            QDir::homePath() + QStringLiteral("/用户函数库%1.json").arg(n), kJsonFilter);
    if (path.isEmpty())
        return;
    const QString db = userDb();
    const QString error = runWithProgress(QStringLiteral("导出用户函数库"),
                                          [&](const userdata::Progress &) { userdata::exportUserLibrary(db, n, path); });
    if (!error.isEmpty())
        platform::showError(window_, error);
    else
        platform::messageBox(window_, QStringLiteral("导出完成：") + QDir::toNativeSeparators(path), QStringLiteral("提示"));
}

void TUserData::importUserClick()
{
    const int n = chooseUserLibrary(QStringLiteral("导入到用户函数库"));
    if (n < 0)
        return;
    const QString path = dialogs().openFile(window_, QStringLiteral("导入用户函数库"),
                                            QStringLiteral("函数库源文件或函数库文件 (*.json *.lib)"));
    if (path.isEmpty())
        return;
    const QString db = userDb();
    // Read before the worker starts, so the worker only uses the copy.
    const QString password = Settings::libraryPassword();
    userdata::ImportResult r;
    QWidget *w = window_;
    const QString error = runWithProgress(QStringLiteral("导入用户函数库"), [&](const userdata::Progress &) {
        // The clash callback runs on the worker. askOnUiThread holds the worker while the question
        // shows on the UI thread; the message box's own exec takes user input, which
        // runWithProgress's loop excludes.
        r = userdata::importUserLibrary(db, n, path, password, [w](int clashes) { return askOnUiThread(w, clashes, false); });
    });
    if (!error.isEmpty())
        platform::showError(window_, error);
    else
        platform::messageBox(window_, importText(r, false), QStringLiteral("提示"));
}

void TUserData::exportCodeClick()
{
    const QString path = dialogs().saveFile(window_, QStringLiteral("导出代码库"),
                                            QDir::homePath() + QStringLiteral("/代码库.json"), kJsonFilter);
    if (path.isEmpty())
        return;
    const QString db = userDb();
    const QString error = runWithProgress(QStringLiteral("导出代码库"),
                                          [&](const userdata::Progress &) { userdata::exportCodeLibrary(db, path); });
    if (!error.isEmpty())
        platform::showError(window_, error);
    else
        platform::messageBox(window_, QStringLiteral("导出完成：") + QDir::toNativeSeparators(path), QStringLiteral("提示"));
}

void TUserData::importCodeClick()
{
    const QString path = dialogs().openFile(window_, QStringLiteral("导入代码库"), kJsonFilter);
    if (path.isEmpty())
        return;
    QVector<userdata::CodeCategory> cats;
    try {
        cats = userdata::codeCategories(userDb());
    } catch (const std::exception &e) {
        platform::showError(window_, QString::fromUtf8(e.what()));
        return;
    }
    // The first two items are fixed, and each category follows, indented by depth + 1 ideographic
    // spaces.
    QStringList items{QStringLiteral("按导出时的位置"), QStringLiteral("我的代码库")};
    for (const userdata::CodeCategory &c : qAsConst(cats))
        items << QString(QStringLiteral("　")).repeated(c.depth + 1) + c.title;
    const int chosen = dialogs().chooseItem(window_, QStringLiteral("导入代码库"), QStringLiteral("导入到分类："), items);
    if (chosen < 0)
        return;
    // Item 0 gives -1 (the places at export time), item 1 gives 0 (the top of 我的代码库), and later
    // items give a category id. For example, chosen 3 maps to cats.at(1).id.
    const int target = chosen == 0 ? -1 : chosen == 1 ? 0 : cats.at(chosen - 2).id;
    const QString db = userDb();
    userdata::ImportResult r;
    QWidget *w = window_;
    const QString error = runWithProgress(QStringLiteral("导入代码库"), [&](const userdata::Progress &) {
        r = userdata::importCodeLibrary(db, path, target, [w](int clashes) { return askOnUiThread(w, clashes, true); });
    });
    if (!error.isEmpty())
        platform::showError(window_, error);
    else
        platform::messageBox(window_, importText(r, true), QStringLiteral("提示"));
}

void TUserData::autoClick(bool on)
{
    // Only userdata::Failure is caught here and shown to the user.
    try {
        userdata::setAutoBackupEnabled(home(), on);
    } catch (const userdata::Failure &e) {
        platform::showError(window_, e.message());
    }
}

void TUserData::startAutomaticBackup(QObject *owner)
{
    const QString h = home();
    // Whether a backup is due is decided on the calling thread before any thread is made; when
    // none is due, nothing starts.
    if (!userdata::autoBackupDue(h, QDate::currentDate()))
        return;
    QThread *worker = QThread::create([h] {
        try {
            userdata::autoBackup(h, QDateTime::currentDateTime());
        } catch (const std::exception &) {
            // Tried again at the next start; the program itself is not held up by it.
        }
    });
    // The thread object is deleted in owner's thread once the backup ends; the lambda captures the
    // pointer by value.
    QObject::connect(worker, &QThread::finished, owner, [worker] { delete worker; });
    // A backup under way when the program ends is finished first: it is seconds at most.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, worker, [worker] { worker->wait(); });
    // Below everything else the machine runs: the window and the user come first.
    worker->start(QThread::IdlePriority);
}
