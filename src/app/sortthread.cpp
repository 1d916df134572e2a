/*
 * Runs the notice worker, a thread that makes blocking HTTP requests from inside run() through a
 * network manager it owns. waitFor spins a local event loop until each reply ends. request and
 * online build the requests, and gost2 and gostUrl turn replies into text. run chains the requests
 * and writes each answer into the shared slot array. A process-wide flag lets the window skip all
 * online checks.
 */
#include "app/sortthread.h"
#include "util/gbk.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <atomic>

namespace {

// Atomic, so one thread can set the flag while another reads it without a lock.
std::atomic<bool> checksOn{true};

// Neither worker nor upgrade check waits for ever on a server that accepts and then stalls.
constexpr int kTransferTimeoutMs = 30000;

} // namespace

namespace OnlineChecks {
void setEnabled(bool on) { checksOn = on; }
bool enabled() { return checksOn; }
} // namespace OnlineChecks

// The server base is read once, here, so every request of a run uses the same base.
TSortThread::TSortThread(bool CreateSuspended, const QString &myid, std::shared_ptr<NoticeSlots> myip,
                         QObject *parent)
    : QThread(parent), Fmyip(std::move(myip)), Fmyid(myid), base_(Settings::serverBase())
{
    if (!CreateSuspended)
        start();
}

TSortThread::~TSortThread()
{
    // The interruption is seen by waitFor's 100 ms poll, which aborts the pending reply, so wait
    // returns without sitting out the transfer timeout.
    requestInterruption();
    wait();
}

void TSortThread::waitFor(QNetworkReply *r, bool *tooLong)
{
    // A local loop in the worker thread lets the manager, which lives in this thread, deliver the
    // reply's signals while run() is blocked here.
    QEventLoop loop;
    connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (tooLong)
        connect(r, &QNetworkReply::downloadProgress, &loop, [r, tooLong](qint64 got, qint64 total) {
            // Either the bytes received or the announced total can trip the limit: a reply
            // announcing 100 KB is aborted at its first progress signal, before its body arrives.
            if (got > kMaxReply || total > kMaxReply) {
                *tooLong = true;
                r->abort();
            }
        });
    // Interruption is a flag rather than a signal, so it is polled; the abort makes the reply emit
    // finished, which ends the loop.
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [this, r] {
        if (isInterruptionRequested())
            r->abort();
    });
    poll.start(100);
    // A reply that has already finished will emit no further finished signal, so entering the loop
    // then would not end on its own.
    if (!r->isFinished())
        loop.exec();
}

bool TSortThread::request(const QString &path, bool post, QByteArray *reply)
{
    reply->clear();
    // StrictMode rejects a malformed address, so a bad base setting fails the request instead of
    // sending a guessed URL.
    const QUrl url(base_ + path, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    QNetworkRequest req(url);
    // Redirects are not followed: a 3xx answer then fails the 2xx test below.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setRawHeader("Accept", "text/html,*/*,exe/exe");
    req.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *r;
    if (post) {
        req.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=gb2312"));
        // The id is sent as form data, converted to GBK and percent-encoded, matching the charset
        // named in the header.
        r = IdHTTP1->post(req, QByteArrayLiteral("myid=") + lexorin::toGbk(Fmyid).toPercentEncoding());
    } else {
        r = IdHTTP1->get(req);
    }
    bool tooLong = false;
    waitFor(r, &tooLong);
    // Without any HTTP answer the attribute is invalid and toInt gives 0, which falls outside
    // 200–299.
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = !tooLong && r->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (ok)
        *reply = r->readAll();
    delete r;
    return ok;
}

bool TSortThread::online()
{
    // The home page answers at all: any HTTP status counts, only a failed connection does not.
    const QUrl url(base_ + QStringLiteral("/"), QUrl::StrictMode);
    if (!url.isValid() || isInterruptionRequested())
        return false;
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *r = IdHTTP1->head(req);
    waitFor(r, nullptr);
    // A valid status means some HTTP answer arrived, even a 404 or 500; a refused connection, a
    // timeout or an abort leaves it invalid.
    const bool ok = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    delete r;
    return ok;
}

bool TSortThread::gost2(const QString &path, QString *text)
{
    QByteArray bytes;
    if (!request(path, true, &bytes))
        return false;
    *text = lexorin::fromGbk(bytes);
    return true;
}

bool TSortThread::gostUrl(const QString &path, QString *text)
{
    if (!gost2(path, text))
        return false;
    // The call still succeeds, so run's chain goes on; only the text is emptied, and the slot is
    // then written empty.
    if (!text->contains(QLatin1String("http")))
        text->clear();
    return true;
}

void TSortThread::run()
{
    NoticeSlots &notice = *Fmyip;
    // Slot 0 is emptied first, so a run that cannot reach the server leaves no old address behind.
    notice[0].clear();
    QNetworkAccessManager manager;
    // The manager lives on run's stack in the worker thread; IdHTTP1 points at it only while run
    // lasts, and finish clears it on each return.
    IdHTTP1 = &manager;
    auto finish = [this] { IdHTTP1 = nullptr; };
    if (!online()) {
        finish();
        return;
    }

    QByteArray page;
    if (!request(QStringLiteral("/getip.asp"), false, &page))
        page.clear();
    const QString body = lexorin::fromGbk(page);
    if (!lexorin::trimText(body).isEmpty()) {
        // A non-blank body is trimmed and lower-cased, then passed through copyab with the body
        // tags and dels1tos2 with the angle brackets; a failed or blank reply gives 127.0.0.0.
        const QString lower = lexorin::trimText(lexorin::asciiLower(body));
        notice[0] = Tmylib::dels1tos2(Tmylib::copyab(lower, QStringLiteral("<body>"), QStringLiteral("</body>")),
                                     QStringLiteral("<"), QStringLiteral(">"));
    } else {
        notice[0] = QStringLiteral("127.0.0.0");
    }

    // Each request runs only if the one before it succeeded, so one failure stops the chain and
    // later slots keep what they held; slots 4 and 5 are not written here.
    QString text;
    if (gost2(QStringLiteral("/dt/getmsg.asp"), &text)) {
        notice[1] = text;
        if (getdv1(&text)) {
            notice[2] = text;
            if (goadopen(&text)) {
                notice[3] = text;
                if (istopad(&text))
                    notice[6] = text;
            }
        }
    }
    finish();
}
