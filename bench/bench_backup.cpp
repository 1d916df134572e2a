// Backup and restore (into an empty folder, and over the data itself) of a user database holding 100,000 functions and 100,000 articles (bodies
// of source-like text, as stored): the time of each, the archive's size, and the longest time
// the UI thread went without running its event loop while a backup ran on a worker thread and
// posted its progress to it, as the window does.
#include "storage/db.h"
#include "userdata/backup.h"
#include "util/body.h"
#include "sourcetext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>


int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home/");
    QDir().mkpath(home + QStringLiteral("syslib"));
    {
        Connection conn;
        conn.setFile(home + QStringLiteral("syslib/userlib.lib"), QString(), false, true);
        QFile schema(QStringLiteral(LEXORIN_SOURCE_DIR "/data/userlib.sql"));
        if (!schema.open(QIODevice::ReadOnly))
            return 1;
        execScript(conn, QString::fromUtf8(schema.readAll()));
        Query q(&conn);
        q.exec(QStringLiteral("BEGIN"));
        quint32 seed = 7;
        for (int i = 0; i < 100; ++i)
            q.exec(QStringLiteral("insert into userlb1(title) values(?)"), {QStringLiteral("分类%1").arg(i)});
        for (int i = 0; i < 100000; ++i)
            q.exec(QStringLiteral("insert into userfun1(funname,lb,dt,fundem,example) values(?,?,?,?,?)"),
                   {QStringLiteral("Func%1").arg(i), QStringLiteral("分类%1").arg(i % 100), QStringLiteral("2024-01-01 00:00:00"),
                    sourceLikeText(seed, 80), lexorin::packBody(sourceLikeText(seed, 600))});
        for (int i = 0; i < 100; ++i)
            q.exec(QStringLiteral("insert into mytree(mtitle,subtitle,dahao,pid,lev) values(?,'nil','nil',-1,0)"),
                   {QStringLiteral("类%1").arg(i)});
        for (int i = 0; i < 100000; ++i)
            q.exec(QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)"),
                   {QStringLiteral("文章%1").arg(i), QString::number(i % 100 + 1), QStringLiteral("2024-01-01 00:00:00"),
                    lexorin::packBody(sourceLikeText(seed, 1500))});
        q.exec(QStringLiteral("COMMIT"));
    }
    std::printf("database-mb: %.1f\n", QFileInfo(home + QStringLiteral("syslib/userlib.lib")).size() / 1048576.0);

    const QString archive = dir.path() + QStringLiteral("/a.lxbak");
    QElapsedTimer t;
    t.start();
    userdata::backup(home, archive);
    std::printf("backup-s: %.2f\n", t.nsecsElapsed() / 1e9);
    std::printf("archive-mb: %.1f\n", QFileInfo(archive).size() / 1048576.0);

    const QString fresh = dir.path() + QStringLiteral("/fresh/");
    QDir().mkpath(fresh);
    t.restart();
    userdata::restore(fresh, archive);
    std::printf("restore-s: %.2f\n", t.nsecsElapsed() / 1e9);
    // Over existing data: the old data is backed up first.
    t.restart();
    userdata::restore(home, archive);
    std::printf("restore-over-data-s: %.2f\n", t.nsecsElapsed() / 1e9);

    // The UI thread's longest stretch without its event loop: a 1 ms timer notes the gaps while
    // the worker backs up and posts each progress step to this thread. The same with no backup
    // running (idle-ui-gap-ms) is what the machine's load alone costs.
    qint64 worst = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { worst = qMax(worst, gap.restart()); });
    tick.start();
    QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    gap.restart();
    app.exec();
    tick.stop();
    std::printf("idle-ui-gap-ms: %lld\n", static_cast<long long>(worst));
    worst = 0;
    int shown = 0;
    QThread *worker = QThread::create([&] {
        userdata::backup(home, dir.path() + QStringLiteral("/b.lxbak"), false, [&](int permille) {
            QMetaObject::invokeMethod(&app, [&shown, permille] { shown = permille; });
        });
    });
    QObject::connect(worker, &QThread::finished, &app, &QCoreApplication::quit);
    tick.start();
    gap.restart();
    worker->start();
    app.exec();
    worker->wait();
    delete worker;
    std::printf("backup-ui-block-ms: %lld\n", static_cast<long long>(worst));
    return shown == 1000 ? 0 : 1;
}
