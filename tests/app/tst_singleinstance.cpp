// One running program per user and data folder, with real processes: a later start hands its
// look-up to the running program and ends with 0; another data folder runs beside it;
// --new-instance opts out; a socket left by a crashed program is taken over; a program started
// while the old one releases its socket (a restart) becomes the running one.
#include "fixture.h"
#include "platform/singleinstance.h"
#include "storage/db.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kStartMs = 60000; // a start under a loaded machine

// A program started on a data folder; its probe lines are read as they come.
class Program
{
public:
    Program(const QString &home, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LEXORIN_HOME"), home);
        env.insert(QStringLiteral("LEXORIN_LOOKUP_PROBE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        // What is tested here needs no page drawn; the engine's helpers cannot start everywhere.
        env.insert(QStringLiteral("LEXORIN_WEB_ENGINE"), QStringLiteral("0"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(qEnvironmentVariable("LEXORIN_PROGRAM"), args);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Waits for a line of the probe; false when the program ended or the time ran out.
    bool waitFor(const QString &line, int ms = kStartMs)
    {
        const QByteArray wanted = line.toUtf8() + '\n';
        QElapsedTimer t;
        t.start();
        for (;;) {
            out += process.readAllStandardOutput();
            const int at = out.indexOf(wanted);
            if (at >= 0) {
                out.remove(0, at + wanted.size());
                return true;
            }
            if (process.state() == QProcess::NotRunning || t.elapsed() > ms) {
                qWarning("waited for %s; the program printed %s and %s", wanted.constData(), out.constData(),
                         process.state() == QProcess::NotRunning ? qPrintable(QStringLiteral("ended with %1").arg(process.exitCode()))
                                                                 : "runs");
                return false;
            }
            process.waitForReadyRead(100);
        }
    }
    // Whether the program ended by itself with 0.
    bool endsWithZero(int ms = kStartMs)
    {
        return process.waitForFinished(ms) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QProcess process;
    QByteArray out;
};

std::unique_ptr<ProgramFolder> newFolder()
{
    auto folder = std::make_unique<ProgramFolder>();
    folder->writeFile(QStringLiteral("wel.htm"), "<html><title>w</title></html>");
    folder->addUserDb();
    folder->addLibrary(QStringLiteral("funlib"), namedLibrary({"IntToStr", "StrLen"}));
    folder->addLibrary(QStringLiteral("phplib"), namedLibrary({"str_pad", "strlen"}));
    folder->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n"
                                          "[Item2]\nkmname=PHP函数库\nmdbname=phplib\n"));
    return folder;
}

QStringList lookupArgs(const char *name)
{
    return {QStringLiteral("--lookup"), QString::fromUtf8(name)};
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void handOver();
    void dataFoldersSideBySide();
    void newInstanceOptsOut();
    void staleSocketTakenOver();
    void restartEndsWithOneProgram();
    void launcherWithoutProgramModule();

private:
    QTemporaryDir runtime;
};

void TestSingleInstance::initTestCase()
{
    QVERIFY(QFile::exists(qEnvironmentVariable("LEXORIN_PROGRAM")));
    // The sockets of these programs, away from any the user runs.
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
}

void TestSingleInstance::handOver()
{
    std::unique_ptr<ProgramFolder> folder = newFolder();
    Program first(folder->path(), lookupArgs("IntToStr"));
    QVERIFY(first.waitFor(QStringLiteral("lexorin-lookup-shown IntToStr")));

    const struct {
        QStringList args;
        const char *shown;
    } later[] = {
        {lookupArgs("STRLEN"), "lexorin-lookup-shown StrLen"}, // Delphi is the chosen library
        {lookupArgs("php:StrLen"), "lexorin-lookup-shown strlen"},
        {{QStringLiteral("lexorin://lookup/php/str_pad")}, "lexorin-lookup-shown str_pad"},
        {lookupArgs("str_pa"), "lexorin-lookup-list str_pa"},
        {{}, nullptr}, // a plain start only brings the window to the front
        {lookupArgs("cobol:MOVE"), "lexorin-lookup-error 没有名为“cobol”的函数库。"},
    };
    for (const auto &l : later) {
        Program second(folder->path(), l.args);
        QVERIFY2(second.endsWithZero(), qPrintable(l.args.join(QLatin1Char(' '))));
        if (l.shown)
            QVERIFY2(first.waitFor(QString::fromUtf8(l.shown)), l.shown);
    }
    QCOMPARE(first.process.state(), QProcess::Running);
}

void TestSingleInstance::dataFoldersSideBySide()
{
    std::unique_ptr<ProgramFolder> one = newFolder();
    std::unique_ptr<ProgramFolder> two = newFolder();
    Program first(one->path(), lookupArgs("IntToStr"));
    Program second(two->path(), lookupArgs("str_pad"));
    QVERIFY(first.waitFor(QStringLiteral("lexorin-lookup-shown IntToStr")));
    QVERIFY(second.waitFor(QStringLiteral("lexorin-lookup-shown str_pad")));
    // A look-up goes to the program of its own folder.
    Program third(two->path(), lookupArgs("StrLen"));
    QVERIFY(third.endsWithZero());
    QVERIFY(second.waitFor(QStringLiteral("lexorin-lookup-shown StrLen")));
    QVERIFY(!first.out.contains("StrLen"));
}

void TestSingleInstance::newInstanceOptsOut()
{
    std::unique_ptr<ProgramFolder> folder = newFolder();
    Program first(folder->path(), lookupArgs("IntToStr"));
    QVERIFY(first.waitFor(QStringLiteral("lexorin-lookup-shown IntToStr")));
    Program second(folder->path(), QStringList{QStringLiteral("--new-instance")} + lookupArgs("str_pad"));
    QVERIFY(second.waitFor(QStringLiteral("lexorin-lookup-shown str_pad")));
    QCOMPARE(second.process.state(), QProcess::Running);
    // The first is still the one later starts reach.
    Program third(folder->path(), lookupArgs("StrLen"));
    QVERIFY(third.endsWithZero());
    QVERIFY(first.waitFor(QStringLiteral("lexorin-lookup-shown StrLen")));
}

void TestSingleInstance::staleSocketTakenOver()
{
    std::unique_ptr<ProgramFolder> folder = newFolder();
    // A socket file nobody listens on, as a crashed program leaves it.
    const QByteArray path = QFile::encodeName(platform::SingleInstance::serverName(folder->path()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof(addr.sun_path));
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(QFile::decodeName(path)));

    Program first(folder->path(), lookupArgs("IntToStr"));
    QVERIFY(first.waitFor(QStringLiteral("lexorin-lookup-shown IntToStr")));
    Program second(folder->path(), lookupArgs("str_pad"));
    QVERIFY(second.endsWithZero());
    QVERIFY(first.waitFor(QStringLiteral("lexorin-lookup-shown str_pad")));
}

void TestSingleInstance::restartEndsWithOneProgram()
{
    std::unique_ptr<ProgramFolder> folder = newFolder();
    // This process plays the program that restarts: it listens, the new program is started while
    // it still does, and it lets go only then (as an ending program does), without answering.
    platform::SingleInstance old;
    QString error;
    QCOMPARE(old.start(folder->path(), {}, &error), platform::SingleInstance::Listening);
    Program restarted(folder->path(), lookupArgs("IntToStr"));
    QVERIFY(restarted.process.waitForStarted(kStartMs));
    QTest::qSleep(1500);
    old.release();
    QVERIFY(restarted.waitFor(QStringLiteral("lexorin-lookup-shown IntToStr")));

    // The restarted program is the one running: a later start hands over to it.
    Program later(folder->path(), lookupArgs("str_pad"));
    QVERIFY(later.endsWithZero());
    QVERIFY(restarted.waitFor(QStringLiteral("lexorin-lookup-shown str_pad")));

    // A restart that releases first: the new program takes over at once.
    std::unique_ptr<ProgramFolder> other = newFolder();
    platform::SingleInstance second;
    QCOMPARE(second.start(other->path(), {}, &error), platform::SingleInstance::Listening);
    QCOMPARE(platform::SingleInstance::running(), &second);
    second.release();
    QCOMPARE(platform::SingleInstance::running(), nullptr);
    Program fresh(other->path(), lookupArgs("StrLen"));
    QVERIFY(fresh.waitFor(QStringLiteral("lexorin-lookup-shown StrLen")));
}

// The launcher copied alone, without the program module beside it: a message naming the file,
// status 1, no crash.
void TestSingleInstance::launcherWithoutProgramModule()
{
    QTemporaryDir alone;
    QVERIFY(QFile::copy(qEnvironmentVariable("LEXORIN_PROGRAM"), alone.filePath(QStringLiteral("lexorin"))));
    std::unique_ptr<ProgramFolder> folder = newFolder();
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LEXORIN_HOME"), folder->path());
    launcher.setProcessEnvironment(env);
    launcher.start(alone.filePath(QStringLiteral("lexorin")), lookupArgs("IntToStr"));
    QVERIFY(launcher.waitForFinished(kStartMs));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 1);
    const QString err = QString::fromUtf8(launcher.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("无法载入程序文件")) && err.contains(QStringLiteral("lexorin-program.so")), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
