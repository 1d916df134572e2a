// Throughput of one 200 MB library file from lexorin-server on loopback, fetched by the real
// download worker (headless) and by curl in the same run, best of 3 each, and the peak resident
// memory of this process (the worker streams to disk, so it does not grow with the file).
//   download-mbps: N MB/s
//   curl-mbps: N MB/s
//   download-ratio-vs-curl: N
//   download-peak-rss-mb: N MB
// and the largest catalogue reply the 4 MiB cap lets through, in the smallest sections, read and
// shown by the download window (headless), with the longest stretch the window's events waited:
//   catalogue-4mib-ms: N ms
//   catalogue-4mib-sections: N
//   catalogue-4mib-longest-block-ms: N ms
// Usage: bench-download [size-in-MB]   (default 200; the file lives in a temporary folder;
//        0 measures only the catalogue)
#include "download/protocol.h"
#include "download/tmydown.h"
#include "download/tsetkm.h"
#include "largestcatalogue.h"
#include "platform/msg.h"
#include "util/settings.h"

#include <QApplication>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

QByteArray fetch(QNetworkAccessManager &nam, const QString &url, const QByteArray *post)
{
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *r = post ? nam.post(req, *post) : nam.get(req);
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = r->readAll();
    r->deleteLater();
    return body;
}

double peakRssMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

int fail(const char *why)
{
    std::fprintf(stderr, "bench-download: %s\n", why);
    return 1;
}

// The catalogue fill: a loopback server answers every request with `reply`; the window's
// sb1Click reads and shows it while a 5 ms timer notes the longest wait between its turns.
int catalogue(const QString &home)
{
    int sections = 0;
    const QByteArray reply = largestCatalogueReply(&sections);
    // The server has a thread of its own, as a remote one would: its work is not the window's.
    QThread serverThread;
    auto *server = new QTcpServer;
    server->listen(QHostAddress::LocalHost, 0);
    const quint16 port = server->serverPort();
    server->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::finished, server, &QObject::deleteLater);
    QObject::connect(server, &QTcpServer::newConnection, server, [server, &reply] {
        while (QTcpSocket *s = server->nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &reply] {
                if (!s->readAll().contains("keyword="))
                    return;
                s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(reply.size())
                         + "\r\n\r\n" + reply);
                s->disconnectFromHost();
            });
        }
    });
    serverThread.start();
    struct Stop {
        QThread &thread;
        ~Stop()
        {
            thread.quit();
            thread.wait();
        }
    } stop{serverThread};
    QDir().mkpath(home);
    QFile ini(home + QStringLiteral("/lexorin.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[server]\nbase=http://127.0.0.1:" + QByteArray::number(port) + "\n");
    ini.close();
    QFile cat(home + QStringLiteral("/mytklib.ini"));
    cat.open(QIODevice::WriteOnly);
    cat.write("[Item1]\nkmname=x\nmdbname=x\n");
    cat.close();
    qputenv("LEXORIN_HOME", QFile::encodeName(home));
    Settings::reload();

    platform::MessageRecorder boxes;
    Tsetkm w;
    w.myini();
    w.show();
    QElapsedTimer since, total;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        longest = qMax(longest, since.restart());
    });
    tick.start(5);
    since.start();
    total.start();
    w.sb1Click();
    const qint64 ms = total.elapsed();
    longest = qMax(longest, since.elapsed());
    tick.stop();
    if (w.ag1->rowCount() != sections || !boxes.records.isEmpty())
        return fail("the catalogue was not shown whole");
    std::printf("catalogue-4mib-ms: %lld ms\n", static_cast<long long>(ms));
    std::printf("catalogue-4mib-sections: %d\n", sections);
    std::printf("catalogue-4mib-longest-block-ms: %lld ms\n", static_cast<long long>(longest));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    QTemporaryDir home;
    if (mb <= 0)
        return catalogue(home.filePath(QStringLiteral("home")));
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir tmp;
    const QString data = tmp.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/libs"));
    QDir().mkpath(tmp.filePath(QStringLiteral("mytm")));

    // The file: 1 MiB of random bytes repeated.
    {
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator rng(2016);
        rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QFile f(data + QStringLiteral("/libs/big.lib"));
        if (!f.open(QIODevice::WriteOnly))
            return fail("cannot write the test file");
        for (qint64 i = 0; i < mb; ++i)
            f.write(block);
    }
    const qint64 size = mb << 20;
    QFile cat(data + QStringLiteral("/catalogue.ini"));
    cat.open(QIODevice::WriteOnly);
    cat.write("[lib1]\ntitle=big\nid=1\nfile=big.lib\nmdbname=big\ndate=2016-07-05\n");
    cat.close();

    const QString server = bin + QStringLiteral("/lexorin-server");
    QProcess passwd;
    passwd.start(server, {QStringLiteral("passwd"), data, QStringLiteral("bench"), QStringLiteral("*")});
    passwd.write("bench-pass\n");
    passwd.closeWriteChannel();
    if (!passwd.waitForFinished(60000) || passwd.exitCode() != 0)
        return fail("cannot make the account");

    QProcess srv;
    srv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    srv.start(server, {QStringLiteral("--data"), data, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    if (!srv.waitForReadyRead(10000))
        return fail("the server did not start");
    const QString base = QString::fromUtf8(srv.readLine()).trimmed().mid(QStringLiteral("listening on ").size());
    srv.setProcessChannelMode(QProcess::ForwardedChannels);

    QNetworkAccessManager nam;
    const QByteArray form = Download::formBody(
        {{QStringLiteral("password"), QStringLiteral("bench-pass")}, {QStringLiteral("name"), QStringLiteral("bench")},
         {QStringLiteral("selid"), QStringLiteral("1")}});
    const QString ok = QString::fromLatin1(fetch(nam, base + QStringLiteral("/dt/getfunbuy.asp"), &form));
    if (!ok.startsWith(QLatin1String("ok|")))
        return fail("the account was refused");
    const QString descriptor = QString::fromLatin1(fetch(nam, ok.mid(3), nullptr));
    const QString url = Download::tagValue(descriptor, QStringLiteral("url")).trimmed();
    const QString sha = Download::tagValue(descriptor, QStringLiteral("sha256")).split(QLatin1Char(',')).value(0);
    const QString target = Download::targetPath(tmp.filePath(QStringLiteral("mytm/")), url);
    if (url.isEmpty() || target.isEmpty())
        return fail("no file address in the descriptor");

    QObject ui; // stands in for the window: the display steps run on this thread
    const QString curlOut = tmp.filePath(QStringLiteral("curl.bin"));
    double best = 0, bestCurl = 0;
    // Worker and curl take turns, so a change of the machine's load meets both.
    for (int run = 0; run < 3; ++run) {
        QEventLoop loop;
        QElapsedTimer t;
        t.start();
        auto *w = new Tmydown(&ui, nullptr, url, target, nullptr, sha);
        QObject::connect(w, &QThread::finished, &loop, &QEventLoop::quit);
        w->start();
        loop.exec();
        double secs = t.nsecsElapsed() / 1e9;
        const bool whole = w->completed() && QFileInfo(target).size() == size;
        delete w;
        if (!whole)
            return fail("the worker did not complete the file");
        best = qMax(best, size / 1e6 / secs);
        QFile::remove(target);

        t.restart();
        const int rc = QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), curlOut, url});
        secs = t.nsecsElapsed() / 1e9;
        if (rc != 0 || QFileInfo(curlOut).size() != size)
            return fail("curl did not fetch the file");
        bestCurl = qMax(bestCurl, size / 1e6 / secs);
        QFile::remove(curlOut);
    }
    const double rss = peakRssMb();
    srv.terminate();
    srv.waitForFinished(5000);

    std::printf("download-mbps: %.1f MB/s\n", best);
    std::printf("curl-mbps: %.1f MB/s\n", bestCurl);
    std::printf("download-ratio-vs-curl: %.2f\n", best / bestCurl);
    std::printf("download-peak-rss-mb: %.1f MB\n", rss);
    return catalogue(home.filePath(QStringLiteral("home")));
}
