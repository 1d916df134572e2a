// Start-up of the program: wall time from starting the process until the main window is shown
// and the welcome page has loaded, and the resident memory of the program and its browser
// helper processes at that moment. Runs the built program several times and prints medians.
//   startup-ms: N ms
//   startup-rss-mb: N MB
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Parent of every process, read from /proc/<pid>/stat.
QMap<qint64, qint64> parents()
{
    QMap<qint64, qint64> out;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &p : pids) {
        bool ok = false;
        const qint64 pid = p.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // The command name may hold blanks; the fields after its closing parenthesis do not.
        const int close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            out.insert(pid, fields.at(1).toLongLong());
    }
    return out;
}

qint64 rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Resident memory of a process and all its descendants.
qint64 treeRssKb(qint64 root)
{
    const QMap<qint64, qint64> parent = parents();
    qint64 total = 0;
    for (auto it = parent.begin(); it != parent.end(); ++it) {
        qint64 p = it.key();
        while (p > 1 && p != root)
            p = parent.value(p, 0);
        if (p == root)
            total += rssKb(it.key());
    }
    return total;
}

struct Run {
    qint64 ms = -1;
    qint64 rssKb = 0;
};

Run runOnce(const QString &program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LEXORIN_STARTUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }
    env.remove(QStringLiteral("LEXORIN_HOME"));

    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    proc.start(program, {});
    Run run;
    if (!proc.waitForStarted(30000))
        return run;
    QByteArray out;
    while (clock.elapsed() < 120000) {
        if (!proc.waitForReadyRead(1000) && proc.state() != QProcess::Running)
            break;
        out += proc.readAllStandardOutput();
        if (out.contains("lexorin-startup-ready")) {
            run.ms = clock.elapsed();
            run.rssKb = treeRssKb(proc.processId());
            break;
        }
        if (out.contains("lexorin-startup-failed"))
            break;
    }
    proc.write("quit\n");
    proc.closeWriteChannel();
    if (!proc.waitForFinished(15000)) {
        proc.kill();
        proc.waitForFinished(5000);
    }
    return run;
}

template <typename T>
T median(QVector<T> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Lexorin/lexorin"));
    const int asked = qEnvironmentVariableIntValue("LEXORIN_BENCH_RUNS");
    const int runs = asked > 0 ? asked : 3;

    QVector<qint64> times, rss;
    for (int i = 0; i < runs; ++i) {
        const Run r = runOnce(program);
        if (r.ms < 0) {
            std::fprintf(stderr, "bench-startup: %s did not report a loaded welcome page\n", qPrintable(program));
            return 1;
        }
        times << r.ms;
        rss << r.rssKb;
    }
    std::printf("startup-ms: %lld ms\n", static_cast<long long>(median(times)));
    std::printf("startup-rss-mb: %lld MB\n", static_cast<long long>((median(rss) + 512) / 1024));
    return 0;
}
