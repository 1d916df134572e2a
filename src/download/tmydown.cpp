#include "download/tmydown.h"

#include "download/protocol.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QSaveFile>
#include <QTimer>
#include <QTreeWidgetItem>
#include <memory>
#include <openssl/evp.h>

namespace {
// Small enough to stay in the caches; the transfer pauses while it is full.
const qint64 kReadBuffer = 256 << 10;
}

Tmydown::Tmydown(QObject *oldhandle_, QProgressBar *pb1_, const QString &furl_, const QString &sfile_,
                 QTreeWidgetItem *chen_, const QString &sha256_)
    : chen(chen_), pb1(pb1_), furl(furl_), sfile(sfile_), oldhandle(oldhandle_), sha256(sha256_)
{
}

Tmydown::~Tmydown()
{
    requestInterruption();
    wait();
}

void Tmydown::onUi(const std::function<void()> &step)
{
    QMetaObject::invokeMethod(oldhandle, step, Qt::BlockingQueuedConnection);
}

int Tmydown::scaled(qint64 bytes) const
{
    return int(bytes >> shift_);
}

void Tmydown::run()
{
    HttpDownLoad(furl, sfile);
    emit threadDone(this);
}

void Tmydown::IdHTTP1WorkBegin(qint64 size)
{
    flen = size;
    shift_ = 0;
    while ((size >> shift_) > 0x7fffffff)
        ++shift_;
    onUi([this] {
        if (pb1) {
            pb1->setRange(flen > 0 ? 1 : 0, qMax(1, scaled(flen)));
            pb1->setValue(pb1->minimum());
        }
    });
}

void Tmydown::HttpDownLoad(const QString &url, const QString &file)
{
    onUi([this] { showstaus(); });
    auto fail = [this] {
        ISERR = 1;
        onUi([this] {
            lvshow();
            showstaus();
        });
    };
    // A target outside mytm or an address that is not a web address never gets a request.
    if (file.isEmpty() || !Download::isWebAddress(url)) {
        fail();
        return;
    }
    // The file under its name is replaced only once the new one is whole (QSaveFile).
    QSaveFile out(file);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        fail();
        return;
    }

    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(Download::isWebAddress(url) ? url.trimmed() : QString(), QUrl::StrictMode));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(readTimeoutMs);
    // A compressed body comes without its length, and the length is what proves it whole.
    req.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = nam.get(req);
    // Bounded buffering: the body goes to disk as it comes, whatever the file's size.
    reply->setReadBufferSize(kReadBuffer);

    // OpenSSL's SHA-256 keeps up with loopback speeds; Qt's own does not.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool hashing = !sha256.isEmpty();
    if (hashing && (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)) {
        fail();
        return;
    }
    bool begun = false;
    bool broken = false;
    QEventLoop loop;
    auto stop = [&] {
        broken = true;
        reply->abort();
    };
    auto onData = [&] {
        if (broken)
            return;
        if (!begun) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status < 200 || status > 299) {
                stop();
                return;
            }
            begun = true;
            const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
            IdHTTP1WorkBegin(len.isValid() ? qMax<qint64>(0, len.toLongLong()) : 0);
            // Without an announced size the file can never count as whole: stop before writing.
            const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
            if (!len.isValid() || (!coding.isEmpty() && coding != "identity")) {
                stop();
                return;
            }
        }
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        // More than announced is as broken as less.
        if ((flen > 0 && alen + chunk.size() > flen) || out.write(chunk) != chunk.size()) {
            stop();
            return;
        }
        if (hashing)
            EVP_DigestUpdate(hash.get(), chunk.constData(), size_t(chunk.size()));
        alen += chunk.size();
        myps = alen;
        onUi([this] {
            showpb();
            lvshow();
        });
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, onData);
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        if (reply->bytesAvailable() > 0)
            onData();
        loop.quit();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (isInterruptionRequested() && !reply->isFinished())
            stop();
    });
    watch.start(100);
    if (!reply->isFinished())
        loop.exec();
    watch.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (broken || reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        ISERR = 1;
    delete reply;

    const bool whole = ISERR == 0 && flen > 0 && alen == flen;
    bool hashOk = true;
    if (hashing) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLen = 0;
        EVP_DigestFinal_ex(hash.get(), md, &mdLen);
        hashOk = QByteArray(reinterpret_cast<const char *>(md), int(mdLen)).toHex()
                 == sha256.trimmed().toLower().toLatin1();
    }
    if (whole && hashOk && out.commit()) {
        completed_ = true;
    } else {
        out.cancelWriting();
        if (whole)
            ISERR = 1; // every byte came, but the file is not the one announced
    }
    onUi([this] {
        showpb();
        lvshow();
        showstaus();
    });
}

void Tmydown::lvshow()
{
    if (!chen)
        return;
    chen->setText(3, QString::number(flen));
    chen->setText(4, QString::number(alen));
}

void Tmydown::showstaus()
{
    if (chen)
        chen->setText(5, QStringLiteral("正在下载.."));
}

void Tmydown::lvshow3()
{
    if (!chen)
        return;
    if (ISERR == 0) {
        chen->setText(5, QStringLiteral(" 下载完毕"));
        chen->setText(2, QStringLiteral("down ok"));
    } else {
        chen->setText(5, QStringLiteral(" 下载失败"));
        chen->setText(2, QStringLiteral("down err"));
    }
}

void Tmydown::lvshow2()
{
    // Only a file that stands under its final name counts as downloaded.
    if (chen)
        chen->setText(2, completed() ? QStringLiteral("down ok") : QStringLiteral("下载出错"));
}

void Tmydown::showpb()
{
    if (pb1)
        pb1->setValue(qMax(pb1->minimum(), scaled(myps)));
}

void Tmydown::onthreadterm()
{
    lvshow2();
    if (!chen)
        return;
    if (completed()) {
        lvshow3();
    } else if (flen > 0 && alen == flen) {
        // Every byte arrived but the file was refused (error at the end, wrong checksum).
        chen->setText(5, QStringLiteral(" 下载失败"));
    }
}
