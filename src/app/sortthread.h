#pragma once
#include "widgets/mainstate.h"

#include <QThread>
#include <memory>

class QNetworkReply;

class QNetworkAccessManager;

// Window tests switch the online notices and the upgrade check off, so that a main window they
// make asks no server. On by default.
namespace OnlineChecks {
void setEnabled(bool on);
bool enabled();
} // namespace OnlineChecks

// The notice worker: checks that the vendor's server can be reached, then asks it for the
// caller's address and four notice texts and writes them into the shared slot array
//   0 the address ("127.0.0.0" when the server gave none), 1 getmsg, 2 getdv1,
//   3 the popup page (only a reply containing "http"), 6 the panel page (the same rule).
// It stops at the first request that fails and leaves the later slots as they were. Its own
// network manager lives in its thread; it ends with QThread::finished, and only then may the
// UI thread read the slots.
class TSortThread : public QThread
{
    Q_OBJECT
public:
    TSortThread(bool CreateSuspended, const QString &myid, std::shared_ptr<NoticeSlots> myip,
                QObject *parent = nullptr);
    // Stops a run still going (its request is aborted) and waits for it.
    ~TSortThread() override;

    // A reply larger than this is a failed request: the slots take short texts only.
    static constexpr qint64 kMaxReply = 64 * 1024;

protected:
    void run() override; // Execute

private:
    // Runs this thread's loop until the reply ends; an interruption aborts it, and so does a
    // reply past kMaxReply when `tooLong` is given (it is then set).
    void waitFor(QNetworkReply *r, bool *tooLong);
    bool online();
    // One request; false when it failed (no connection, a status other than 2xx, too long).
    bool request(const QString &path, bool post, QByteArray *reply);
    bool gost2(const QString &path, QString *text);   // a POST with myid, the reply as text
    bool getdv1(QString *text) { return gost2(QStringLiteral("/dt/getdv1.asp"), text); }
    bool gostUrl(const QString &path, QString *text); // gost2, kept only when it holds "http"
    bool goadopen(QString *text) { return gostUrl(QStringLiteral("/dt/getadurl2.asp"), text); }
    bool istopad(QString *text) { return gostUrl(QStringLiteral("/dt/gettaoad.asp"), text); }

    std::shared_ptr<NoticeSlots> Fmyip;
    QString Fmyid;
    QString base_;
    QNetworkAccessManager *IdHTTP1 = nullptr;
};
