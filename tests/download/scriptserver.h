/*
 * Runs an HTTP responder on a port the system picks and answers each request from the `answers`
 * table, keyed by path with the query dropped. Every connection gets a heap buffer that collects
 * bytes until the header end and the announced body are both present. The request is then logged
 * into three lists that grow together, one entry per request, so index i in `requests`,
 * `contentTypes` and `acceptEncodings` describes the same request. Tests call set() first, trigger
 * the client, and read the lists afterwards. Nothing is sent while the test's event loop is not
 * running.
 */
#pragma once
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <zlib.h>

// A tiny HTTP server on 127.0.0.1 with scripted answers per path, served by the test's own
// event loop. It notes every request's path, body and accepted encodings, and can misbehave on
// purpose: no announced size, a transfer closed half way, a transfer that stalls, a gzip body
// without a size to any client that accepts one (as a compressing web server does).
class ScriptServer : public QObject
{
public:
    // The defaults are a 200 answer that carries Content-Length. A value of -1 turns closeAfter or
    // stallAfter off. When both are set, stallAfter wins because answer() checks it first.
    struct Answer {
        int status = 200;
        QByteArray body;
        bool announceSize = true;
        qint64 closeAfter = -1; // close the connection after this many body bytes
        qint64 stallAfter = -1; // send this many body bytes, then nothing more
        bool gzipIfAccepted = false;
    };

    ScriptServer()
    {
        // Port 0 lets the system choose a free port; base() reads the chosen one back through
        // serverPort().
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                // The buffer is freed when its socket is destroyed, and the socket deletes itself
                // on disconnect. Bytes of a request split over several reads therefore survive
                // between readyRead calls.
                auto *buf = new QByteArray;
                QObject::connect(s, &QObject::destroyed, this, [buf] { delete buf; });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buf] {
                    *buf += s->readAll();
                    const int end = buf->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buf->left(end);
                    // The length stays 0 when no Content-Length header is present, so a request
                    // without a body is complete at the blank line. mid(15) skips the 15
                    // characters of "content-length:".
                    qint64 len = 0;
                    for (const QByteArray &line : head.split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            len = line.mid(15).trimmed().toLongLong();
                    // Returns until the whole body has arrived; a later readyRead resumes with the
                    // same buffer.
                    if (buf->size() < end + 4 + len)
                        return;
                    // The second word of the request line is the target. For example, "POST
                    // /dt/getfunlib.asp?t=1 HTTP/1.1" gives the target "/dt/getfunlib.asp?t=1" and
                    // the path "/dt/getfunlib.asp". As a result, answers, lastBody() and count()
                    // all ignore queries.
                    const QByteArray target = head.left(head.indexOf('\r')).split(' ').value(1);
                    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
                    requests.append({path, buf->mid(end + 4, int(len))});
                    contentTypes.append(header(head, "content-type"));
                    acceptEncodings.append(header(head, "accept-encoding"));
                    buf->clear();
                    // A path with no scripted answer gets 404 with the body "not found".
                    answer(s, answers.value(path, Answer{404, "not found"}), acceptEncodings.last());
                });
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QString url(const QString &path) const { return base() + path; }
    void set(const QByteArray &path, const Answer &a) { answers.insert(path, a); }
    void set(const QByteArray &path, const QByteArray &body) { answers.insert(path, Answer{200, body}); }
    QByteArray lastBody(const QByteArray &path) const
    {
        // Scans from the newest request, so a path asked for twice yields its latest body.
        for (int i = requests.size() - 1; i >= 0; --i)
            if (requests[i].first == path)
                return requests[i].second;
        return QByteArray();
    }
    int count(const QByteArray &path) const
    {
        int n = 0;
        for (const auto &r : requests)
            n += r.first == path;
        return n;
    }

    QTcpServer server;
    QHash<QByteArray, Answer> answers;
    QList<QPair<QByteArray, QByteArray>> requests;
    QList<QByteArray> contentTypes;
    QList<QByteArray> acceptEncodings;

    // Window bits of 16 + MAX_WBITS select the gzip wrapper. The output is sized at deflateBound
    // plus 32 bytes of headroom, so one Z_FINISH call can write everything; it is then cut to
    // total_out.
    static QByteArray gzip(const QByteArray &data)
    {
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 32, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(int(z.total_out));
        deflateEnd(&z);
        return out;
    }

private:
    static QByteArray header(const QByteArray &head, const QByteArray &name)
    {
        // Only the line is lowered, not `name`, so callers pass names in lower case. The first
        // match wins, and an absent header gives an empty array.
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name + ':'))
                return line.mid(name.size() + 1).trimmed();
        return QByteArray();
    }

    void answer(QTcpSocket *s, Answer a, const QByteArray &accepted)
    {
        // The reason phrase is arbitrary. Because of "Connection: close", the body's end is the
        // end of the stream unless a size is announced.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
        // Compression applies only when the request's Accept-Encoding mentions gzip. The size is
        // then never announced, even if announceSize was set.
        if (a.gzipIfAccepted && accepted.contains("gzip")) {
            a.body = gzip(a.body);
            a.announceSize = false;
            out += "Content-Encoding: gzip\r\n";
        }
        if (a.announceSize)
            out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        out += "Content-Type: application/octet-stream\r\n\r\n";
        if (a.stallAfter >= 0) {
            s->write(out + a.body.left(int(a.stallAfter)));
            // No disconnect follows, so the client gets neither more bytes nor an end of stream.
            return; // the connection stays open and silent
        }
        if (a.closeAfter >= 0) {
            s->write(out + a.body.left(int(a.closeAfter)));
            // The flush pushes the partial body out before the abort 50 ms later. The QPointer
            // covers a socket already deleted by its disconnect handler.
            s->flush();
            QPointer<QTcpSocket> p(s);
            QTimer::singleShot(50, this, [p] {
                if (p)
                    p->abort();
            });
            return;
        }
        s->write(out + a.body);
        // disconnectFromHost lets pending bytes go out before the close.
        s->disconnectFromHost();
    }
};
