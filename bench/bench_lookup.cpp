// Look-ups from outside (`lexorin --lookup NAME`), medians, on a library of 100,000 functions
// made like the shipped one ("real") and on the shipped Delphi library ("delphi"):
//   lookup-running-ms-LIB: N ms  (median of 20) start of `lexorin --lookup NAME` until the running
//                                program shows the function, that library already shown
//   lookup-switch-ms-LIB: N ms   (median of 20) the same while the other library is shown: the
//                                tree of LIB is built again, with the page's wait
//   lookup-cold-ms-LIB: N ms     (median of 5) the same with no program running
// "Shows" is the program's own report (LEXORIN_LOOKUP_PROBE): the function's details are on the
// page, after the next paint. The program runs offscreen; LEXORIN_WEB_ENGINE=0 is passed on when
// set here (where the web engine's helpers cannot start).
//
// Argument: the program, build/Lexorin/lexorin unless given.
#include "reallib.h"
#include "storage/libfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

QString program;
QString home;

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LEXORIN_HOME"), home);
    env.insert(QStringLiteral("LEXORIN_LOOKUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    return env;
}

// Reads the running program's lines until `line` comes; the milliseconds of `clock`, -1 on failure.
qint64 waitFor(QProcess &p, QByteArray &out, const QByteArray &line, const QElapsedTimer &clock)
{
    for (;;) {
        out += p.readAllStandardOutput();
        const int at = out.indexOf(line + '\n');
        if (at >= 0) {
            out.remove(0, at + line.size() + 1);
            return clock.elapsed();
        }
        if (p.state() == QProcess::NotRunning || clock.elapsed() > 120000)
            return -1;
        p.waitForReadyRead(2);
    }
}

std::unique_ptr<QProcess> startProgram(const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(program, args);
    return p;
}

qint64 median(QVector<qint64> v)
{
    if (v.contains(-1) || v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

// A later start handing `name` to the running program; the time until it shows it.
qint64 handOver(QProcess &running, QByteArray &out, const QString &name)
{
    const QString query = (name.startsWith(QLatin1Char('*')) ? QStringLiteral("real:") : QStringLiteral("delphi:")) + name.mid(name.startsWith(QLatin1Char('*')) ? 1 : 0);
    const QString shown = query.mid(query.indexOf(QLatin1Char(':')) + 1);
    QElapsedTimer clock;
    clock.start();
    QProcess later;
    later.setProcessEnvironment(environment());
    later.setStandardErrorFile(QProcess::nullDevice());
    later.start(program, {QStringLiteral("--lookup"), query});
    const qint64 ms = waitFor(running, out, "lexorin-lookup-shown " + shown.toUtf8(), clock);
    later.waitForFinished(10000);
    return later.exitCode() == 0 ? ms : -1;
}

void stop(std::unique_ptr<QProcess> &p)
{
    if (!p)
        return;
    p->terminate();
    if (!p->waitForFinished(10000))
        p->kill();
    p->waitForFinished(10000);
    p.reset();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    program = app.arguments().value(1, QCoreApplication::applicationDirPath() + QStringLiteral("/../Lexorin/lexorin"));
    const QString shipped = QFileInfo(program).absolutePath() + QStringLiteral("/syslib/funlib.lib");
    if (!QFile::exists(program) || !QFile::exists(shipped)) {
        std::fprintf(stderr, "bench-lookup: no program or shipped library at %s\n", qPrintable(program));
        return 1;
    }
    QTemporaryDir dir;
    home = dir.path() + QLatin1Char('/');
    QDir(home).mkpath(QStringLiteral("syslib"));
    QFile::copy(shipped, home + QStringLiteral("syslib/funlib.lib"));
    QFile::copy(QFileInfo(shipped).absolutePath() + QStringLiteral("/userlib.lib"), home + QStringLiteral("syslib/userlib.lib"));
    const LibContent real = generateReal(100000, loadShipped());
    LibFile::create(home + QStringLiteral("syslib/reallib.lib"), real, false, true);
    {
        QFile ini(home + QStringLiteral("mytklib.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n[Item2]\nkmname=Real函数库\nmdbname=reallib\n").toUtf8());
    }
    // Names to look up, spread over each library ('*' marks the real library's).
    QStringList realNames, delphiNames;
    for (int i = 0; i < 20; ++i)
        realNames << QLatin1Char('*') + real.functions.at((i * 4999 + 17) % real.functions.size()).name;
    for (const char *n : {"IntToStr", "StrToInt", "Copy", "Pos", "Length", "Trim", "UpperCase", "LowerCase", "Format",
                          "FileExists", "ExtractFilePath", "Now", "Date", "Inc", "Dec", "Abs", "Round", "Trunc", "Chr", "Ord"})
        delphiNames << QString::fromLatin1(n);

    QByteArray out;
    std::unique_ptr<QProcess> running = startProgram({QStringLiteral("--lookup"), QStringLiteral("delphi:") + delphiNames.first()});
    QElapsedTimer clock;
    clock.start();
    if (waitFor(*running, out, "lexorin-lookup-shown " + delphiNames.first().toUtf8(), clock) < 0) {
        std::fprintf(stderr, "bench-lookup: the program did not show %s: %s\n", qPrintable(delphiNames.first()), out.constData());
        return 1;
    }
    const struct {
        const char *label;
        const QStringList &names;
        const QStringList &other;
    } libs[] = {{"real", realNames, delphiNames}, {"delphi", delphiNames, realNames}};
    for (const auto &l : libs) {
        QVector<qint64> runningMs, switchMs;
        handOver(*running, out, l.names.at(0)); // that library shown
        for (int i = 0; i < 20; ++i) {
            const qint64 ms = handOver(*running, out, l.names.at((i + 1) % l.names.size()));
            // Names missing from the shipped library end the figure as -1.
            runningMs << ms;
        }
        for (int i = 0; i < 20; ++i) {
            handOver(*running, out, l.other.at(i % l.other.size()));
            switchMs << handOver(*running, out, l.names.at(i % l.names.size()));
        }
        std::printf("lookup-running-ms-%s: %lld ms\n", l.label, median(runningMs));
        std::printf("lookup-switch-ms-%s: %lld ms\n", l.label, median(switchMs));
        std::fflush(stdout);
    }
    stop(running);
    for (const auto &l : libs) {
        QVector<qint64> coldMs;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer c;
            c.start();
            const bool isReal = l.names.at(i).startsWith(QLatin1Char('*'));
            const QString name = l.names.at(i).mid(isReal ? 1 : 0);
            std::unique_ptr<QProcess> p = startProgram({QStringLiteral("--lookup"), (isReal ? QStringLiteral("real:") : QStringLiteral("delphi:")) + name});
            QByteArray o;
            coldMs << waitFor(*p, o, "lexorin-lookup-shown " + name.toUtf8(), c);
            stop(p);
        }
        std::printf("lookup-cold-ms-%s: %lld ms\n", l.label, median(coldMs));
        std::fflush(stdout);
    }
    return 0;
}
