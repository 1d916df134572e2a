// Look-ups from outside (`lexorin --lookup NAME`), medians, on a library of 100,000 functions
// made like the shipped one ("real") and on the shipped Delphi library ("delphi"):
//   lookup-running-ms-LIB: N ms  (median of 20) start of `lexorin --lookup NAME` until the running
//                                program shows the function, that library already shown
//   lookup-handover-ms-LIB: N ms (median of 20) of those, until the later `lexorin` has ended
//   lookup-switch-ms-LIB: N ms   (median of 20) the same while the other library is shown: the
//                                tree of LIB is built again, with the page's wait
//   lookup-cold-ms-LIB: N ms     (median of 5) the same with no program running
// and the goals they are held to, with what those are made of:
//   lookup-running-goal-ms: 100 ms
//   tree-wait-ms: N ms, lookup-switch-goal-ms: the wait + 150 ms
//   startup-paint-ms: N ms (bench-startup's, run here in the same conditions),
//   lookup-cold-goal-ms: startup-paint-ms + 150 ms
// "Shows" is the program's own report (LEXORIN_LOOKUP_PROBE): the function's details are on the
// page, after the next paint. With DISPLAY set the program runs on that X screen, as a user runs
// it; without one it runs offscreen.
//
// Argument: the program, build/Lexorin/lexorin unless given. LEXORIN_BENCH_STARTUP=0 leaves
// bench-startup out.
#include "reallib.h"
#include "storage/libfile.h"
#include "widgets/busywait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

QString program;
QString home;

QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LEXORIN_HOME"), home);
    env.insert(QStringLiteral("LEXORIN_LOOKUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Without an X screen: offscreen, where the web engine needs Qt Quick's software renderer
    // (without it the engine aborts at its first page).
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }
    return env;
}

// Reads the running program's lines until `line` comes; the milliseconds of `clock`, -1 on failure.
// `later`, when given, is looked at on the way, so that its end is noticed.
qint64 waitFor(QProcess &p, QByteArray &out, const QByteArray &line, const QElapsedTimer &clock,
               QProcess *later = nullptr)
{
    for (;;) {
        if (later && later->state() != QProcess::NotRunning)
            later->waitForFinished(0);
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

struct HandOver {
    qint64 shownMs = -1; // until the running program showed the name
    qint64 endedMs = -1; // until the later start had ended
};

// A later start handing `name` to the running program.
HandOver handOver(QProcess &running, QByteArray &out, const QString &name)
{
    const QString query = (name.startsWith(QLatin1Char('*')) ? QStringLiteral("real:") : QStringLiteral("delphi:")) + name.mid(name.startsWith(QLatin1Char('*')) ? 1 : 0);
    const QString shown = query.mid(query.indexOf(QLatin1Char(':')) + 1);
    HandOver h;
    QElapsedTimer clock;
    clock.start();
    QProcess later;
    later.setProcessEnvironment(environment());
    later.setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(&later, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), [&] {
        h.endedMs = clock.elapsed();
    });
    later.start(program, {QStringLiteral("--lookup"), query});
    h.shownMs = waitFor(running, out, "lexorin-lookup-shown " + shown.toUtf8(), clock, &later);
    later.waitForFinished(10000);
    if (later.exitStatus() != QProcess::NormalExit || later.exitCode() != 0)
        h.shownMs = h.endedMs = -1;
    return h;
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
    // Names to look up, spread over each library ('*' marks the real library's). The library's
    // content goes once it is written: every start below forks this process.
    QStringList realNames, delphiNames;
    {
        const LibContent real = generateReal(100000, loadShipped());
        LibFile::create(home + QStringLiteral("syslib/reallib.lib"), real, false, true);
        for (int i = 0; i < 20; ++i)
            realNames << QLatin1Char('*') + real.functions.at((i * 4999 + 17) % real.functions.size()).name;
    }
    malloc_trim(0);
    {
        QFile ini(home + QStringLiteral("mytklib.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n[Item2]\nkmname=Real函数库\nmdbname=reallib\n").toUtf8());
    }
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
        QVector<qint64> runningMs, handOverMs, switchMs;
        handOver(*running, out, l.names.at(0)); // that library shown
        for (int i = 0; i < 20; ++i) {
            // Names missing from the shipped library end the figure as -1.
            const HandOver h = handOver(*running, out, l.names.at((i + 1) % l.names.size()));
            runningMs << h.shownMs;
            handOverMs << h.endedMs;
        }
        for (int i = 0; i < 20; ++i) {
            handOver(*running, out, l.other.at(i % l.other.size()));
            switchMs << handOver(*running, out, l.names.at(i % l.names.size())).shownMs;
        }
        std::printf("lookup-running-ms-%s: %lld ms\n", l.label, median(runningMs));
        std::printf("lookup-handover-ms-%s: %lld ms\n", l.label, median(handOverMs));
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

    std::printf("lookup-running-goal-ms: 100 ms\n");
    std::printf("tree-wait-ms: %d ms\n", treeWaitMs);
    std::printf("lookup-switch-goal-ms: %d ms\n", treeWaitMs + 150);
    std::fflush(stdout);
    if (qEnvironmentVariable("LEXORIN_BENCH_STARTUP") != QLatin1String("0")) {
        // The program's own start, on the same screen (or offscreen) and program.
        QProcess startup;
        startup.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startup.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench-startup"), {program});
        startup.waitForFinished(600000);
        qint64 paint = -1;
        for (const QByteArray &line : startup.readAllStandardOutput().split('\n')) {
            if (line.startsWith("startup-paint-ms: "))
                paint = line.mid(18).split(' ').first().toLongLong();
        }
        std::printf("startup-paint-ms: %lld ms\n", paint);
        std::printf("lookup-cold-goal-ms: %lld ms\n", paint < 0 ? -1 : paint + 150);
    }
    return 0;
}
