/*
 * Lets one process per user and data folder own a local socket, and makes later starts hand their
 * arguments to it. start first tries to send the length-prefixed argument list. When nothing
 * listens, it removes any leftover socket and listens itself; when something listens but does not
 * answer, it retries every 100 ms until twice waitMs has passed. The listener buffers each
 * connection, checks the declared length against maxBytes, decodes the list, writes a one-byte
 * acknowledgement and emits received. g_running records the listening object, so restartProgram
 * can release it before starting a new process.
 */
#include "platform/singleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <unistd.h>

namespace platform {

namespace {

SingleInstance *g_running = nullptr;
const char kAck = '1';
constexpr int kConnectionMs = 5000; // a start that sends nothing is dropped after this

// A start's arguments: their byte count, then the list.
QByteArray frame(const QStringList &args)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    // The listener decodes with the same stream version; both sides must keep it equal or the list
    // will not decode.
    out.setVersion(QDataStream::Qt_5_15);
    out << args;
    QByteArray whole;
    QDataStream head(&whole, QIODevice::WriteOnly);
    head << quint32(body.size());
    return whole + body;
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    release();
}

SingleInstance *SingleInstance::running()
{
    return g_running;
}

QString SingleInstance::serverName(const QString &home)
{
    // canonicalFilePath resolves links, so two paths to one folder share a socket; it is empty for
    // a folder that does not exist, hence the cleaned absolute path instead.
    QString folder = QFileInfo(home).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QDir(home).absolutePath());
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArray::number(qulonglong(getuid())));
    // A zero byte between the uid digits and the folder keeps the two parts from running together
    // into the same bytes for different pairs.
    h.addData("\0", 1);
    h.addData(folder.toUtf8());
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // 24 hex digits keep 96 bits of the hash and a short socket path.
    return dir + QStringLiteral("/lexorin-") + QString::fromLatin1(h.result().toHex().left(24))
           + QStringLiteral(".sock");
}

bool SingleInstance::listen(QString *error)
{
    auto *server = new QLocalServer(this);
    // UserAccessOption limits the socket to the current user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name_)) {
        if (error)
            *error = server->errorString();
        delete server;
        return false;
    }
    server_ = server;
    // Set only after listen succeeds, so a failed listen leaves running() as it was.
    g_running = this;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    // An ending program takes no more starts: a start now waits and becomes the running one.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SingleInstance::release, Qt::UniqueConnection);
    return true;
}

void SingleInstance::release()
{
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (g_running == this)
        g_running = nullptr;
}

void SingleInstance::accept()
{
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket *socket = server_->nextPendingConnection();
        // The buffer is on the heap because both lambdas below share it. The disconnected handler
        // frees it and schedules the socket's deletion; the timer, a child of the socket, goes
        // with the socket.
        auto *buffer = new QByteArray;
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
        timer->start(kConnectionMs);
        connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            // Reads only up to 4 + maxBytes in total, so a sender cannot grow the buffer past
            // that.
            if (buffer->size() < 4 + maxBytes)
                *buffer += socket->read(4 + maxBytes - buffer->size());
            if (buffer->size() < 4)
                return;
            QDataStream head(*buffer);
            quint32 size = 0;
            head >> size;
            // The declared size is checked as soon as the header is in: a claim over maxBytes ends
            // the connection at once rather than waiting out the timer.
            if (size > quint32(maxBytes)) {
                socket->abort();
                return;
            }
            // Body still incomplete; the next readyRead continues.
            if (buffer->size() < int(4 + size))
                return;
            QStringList args;
            QDataStream in(buffer->mid(4, int(size)));
            in.setVersion(QDataStream::Qt_5_15);
            in >> args;
            if (in.status() != QDataStream::Ok) {
                socket->abort();
                return;
            }
            // The acknowledgement goes out before received is emitted, so the sending start is
            // released before the arguments are handled.
            socket->write(&kAck, 1);
            socket->flush();
            socket->disconnectFromServer();
            emit received(args);
        });
    }
}

namespace {

enum Attempt { Took, NoProgram, NoAnswer };

// One attempt to hand `message` to the program listening on `name`.
Attempt tryHandOver(const QString &name, const QByteArray &message, int waitMs, QString *why)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(waitMs)) {
        // These two errors mean nothing listens, including a socket file left by a crashed
        // process; any other failure, such as a timeout, counts as a program that exists but does
        // not answer.
        if (socket.error() == QLocalSocket::ServerNotFoundError || socket.error() == QLocalSocket::ConnectionRefusedError)
            return NoProgram;
        *why = socket.errorString();
        return NoAnswer;
    }
    socket.write(message);
    socket.waitForBytesWritten(waitMs);
    QByteArray reply;
    // Waits for a single byte; an empty read or a wrong byte means the program did not take the
    // arguments.
    while (reply.isEmpty() && socket.waitForReadyRead(waitMs))
        reply += socket.read(1);
    if (reply == QByteArray(1, kAck))
        return Took;
    *why = QStringLiteral("正在运行的 Lexorin 没有回应。");
    return NoAnswer;
}

} // namespace

bool SingleInstance::handOver(const QString &home, const QStringList &args, int waitMs)
{
    const QByteArray message = frame(args);
    QString why;
    // A message over the limit is never sent and counts as not taken.
    return message.size() <= 4 + maxBytes && tryHandOver(serverName(home), message, waitMs, &why) == Took;
}

SingleInstance::Outcome SingleInstance::start(const QString &home, const QStringList &args, QString *error,
                                              int waitMs)
{
    name_ = serverName(home);
    const QByteArray message = frame(args);
    if (message.size() > 4 + maxBytes) {
        if (error)
            *error = QStringLiteral("命令行太长。");
        return Failed;
    }
    // The deadline starts before the first attempt and is checked only after each one, so a slow
    // last attempt can run past twice waitMs.
    QDeadlineTimer deadline(2 * qint64(waitMs));
    QString why;
    for (;;) {
        switch (tryHandOver(name_, message, waitMs, &why)) {
        case Took:
            return HandedOver;
        case NoProgram:
            // No program, or a socket left by one that crashed: ours to take.
            QLocalServer::removeServer(name_);
            if (listen(&why))
                return Listening;
            // Listening can fail if another start took the name between the removal and listen;
            // the next round then tries to hand over to that one.
            break;
        case NoAnswer:
            break;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(100);
    }
    if (error)
        *error = why;
    return Failed;
}

bool restartProgram()
{
    // Releases first, so the new process finds no listener and becomes the running one.
    if (SingleInstance *s = SingleInstance::running())
        s->release();
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

} // namespace platform
