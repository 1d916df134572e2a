#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// One running program per user and data folder. The first start listens on a local socket in
// the user's runtime folder (only the user can reach it); a later start hands its arguments to
// it and ends. A socket left by a program that crashed is taken over.
namespace platform {

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum Outcome {
        Listening,  // this process is the running program
        HandedOver, // the running program took the arguments; this one ends
        Failed      // neither: `error` says why
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's path for the data folder `home`: the user's runtime folder, a name hashed
    // from the user and the folder.
    static QString serverName(const QString &home);

    // Hands `args` to the program running for `home`, or listens for later starts. A program
    // that does not answer within `waitMs` (one that is ending) is waited for, as long again.
    Outcome start(const QString &home, const QStringList &args, QString *error, int waitMs = 3000);
    // Only hands `args` over, without listening (before the application object exists): true
    // when a running program took them.
    static bool handOver(const QString &home, const QStringList &args, int waitMs = 1000);
    // Stops listening, so that a program started now becomes the running one.
    void release();

    // The one this process listens with, if any.
    static SingleInstance *running();

    // The most a start may hand over.
    static constexpr int maxBytes = 64 * 1024;

signals:
    // A later start's arguments, once it has been told they arrived.
    void received(const QStringList &args);

private:
    bool listen(QString *error);
    void accept();

    QString name_;
    QLocalServer *server_ = nullptr;
};

// Starts this program again on the same data: the running one stops listening first, so the new
// one does not hand its start to a program that is ending. False when it could not be started.
bool restartProgram();

} // namespace platform
