/*
 * Checks the server for a newer signed version and hands the downloaded package to the separate
 * updater. check() fetches the info file, and infoArrived compares its version with
 * installedVersion, verifies the signature over version and hash, asks the user and downloads the
 * package into a temporary folder. packageArrived checks the hash and asks the leave query, then
 * copies the updater out of the resources and launches it, after which the program quits. Every
 * path ends in end(), which clears the per-check state, decides whether to show a message and
 * emits finished; busy_ keeps checks from overlapping.
 */
#include "app/upgrade.h"
#include "app/appsettings.h"
#include "platform/msg.h"
#include "app/updater/package.h"
#include "app/updater/signing.h"
#include "util/inifile.h"
#include "util/mylib.h"
#include "util/settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

// Kept outside any namespace because Q_INIT_RESOURCE cannot be used inside one. It registers the
// resource that launchUpdater copies the updater from.
static void initUpdaterResource()
{
    Q_INIT_RESOURCE(updater);
}

namespace {

const QString kCaption = QStringLiteral("升级检测");
constexpr int kTransferTimeoutMs = 30000;

TAutoUpgrade::Launcher &launcher()
{
    // Shared by all instances until setLauncher replaces it. The quit is queued, so the caller
    // sees true and finishes its own work before the event loop ends.
    static TAutoUpgrade::Launcher l = [](const QString &program, const QStringList &args) {
        if (!QProcess::startDetached(program, args))
            return false;
        // The updater waits for this process to end before it replaces anything.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return true;
    };
    return l;
}

// Declined, Started and Abandoned have no text; end never shows a box for them.
QString messageOf(TAutoUpgrade::Outcome outcome, const QString &detail)
{
    switch (outcome) {
    case TAutoUpgrade::NoUpdate:
        return QStringLiteral("当前已是最新版本（%1），没有可用的升级。").arg(TAutoUpgrade::installedVersion());
    case TAutoUpgrade::ConnectionLost:
        return QStringLiteral("与升级服务器的连接已中断，升级检测未能完成，请稍后再试。");
    case TAutoUpgrade::HostUnreachable:
        return QStringLiteral("无法连接升级服务器，请检查网络连接后再试。");
    case TAutoUpgrade::FileMissing:
        return QStringLiteral("服务器上找不到升级文件，请稍后再试。");
    case TAutoUpgrade::NoInfoFile:
        return QStringLiteral("服务器上没有可用的升级信息。");
    case TAutoUpgrade::PasswordNeeded:
        return QStringLiteral("升级服务器要求输入用户名和密码，无法自动升级。");
    case TAutoUpgrade::Refused:
        return QStringLiteral("升级包校验失败（文件摘要或签名不符），已拒绝安装，程序文件未作任何改动。");
    case TAutoUpgrade::LocalError:
        return QStringLiteral("无法完成升级：") + detail;
    case TAutoUpgrade::PackageManaged:
        return QStringLiteral("发现新版本 %1（当前版本 %2）。\n"
                              "本机的 Lexorin 由系统的软件包管理器安装，不能在程序中直接升级。"
                              "请用软件包管理器升级（sudo apt update && sudo apt upgrade），"
                              "或从 %3 下载新版的 .deb 软件包，再用 sudo apt install ./<下载的文件>.deb 安装。")
            .arg(detail, QLatin1String(TAutoUpgrade::kVersion), AppSettings::softPage().toString());
    case TAutoUpgrade::Declined:
    case TAutoUpgrade::Started:
    case TAutoUpgrade::Abandoned:
        break;
    }
    return QString();
}

// Accepts lower-case hex only, which is why sha_ is lower-cased before this check.
bool isHex64(const QByteArray &s)
{
    if (s.size() != 64)
        return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

TAutoUpgrade::TAutoUpgrade(QWidget *owner) : QObject(owner), net_(new QNetworkAccessManager(this))
{
    initUpdaterResource();
}

// Disconnecting first keeps the abort's finished signal from reaching infoArrived or
// packageArrived while this object is being destroyed.
TAutoUpgrade::~TAutoUpgrade()
{
    // Ending the program mid-check tells nothing.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

void TAutoUpgrade::setLauncher(Launcher l)
{
    launcher() = std::move(l);
}

QByteArray TAutoUpgrade::defaultPublicKey()
{
    return QByteArrayLiteral("aBbBkXrRWYlZ8tG2BT1VP27IyGV9ZsUGkNSBMCGKzd4=");
}

QByteArray TAutoUpgrade::publicKey()
{
    const QString key = AppSettings::setting("upgrade", "publickey");
    return key.isEmpty() ? defaultPublicKey() : key.toLatin1();
}

// Each dot-separated part must parse as an unsigned number of at most nine characters with no '+'
// or '-'. An empty version or part, or any unparseable one, makes *ok false and the result 0. The
// shorter list is padded with zeros, so "1.2" equals "1.2.0", and "1.10" is newer than "1.9"
// because 10 > 9.
int TAutoUpgrade::compareVersions(const QString &a, const QString &b, bool *ok)
{
    auto parts = [](const QString &v, bool *good) {
        QList<qulonglong> out;
        *good = !v.isEmpty();
        for (const QString &p : v.split(QLatin1Char('.'))) {
            bool n = false;
            const qulonglong x = p.toULongLong(&n);
            if (!n || p.size() > 9 || p.contains(QLatin1Char('+')) || p.contains(QLatin1Char('-')))
                *good = false;
            out << x;
        }
        return out;
    };
    bool okA = false, okB = false;
    QList<qulonglong> x = parts(a, &okA), y = parts(b, &okB);
    *ok = okA && okB;
    if (!*ok)
        return 0;
    while (x.size() < y.size())
        x << 0;
    while (y.size() < x.size())
        y << 0;
    for (int i = 0; i < x.size(); ++i) {
        if (x[i] != y[i])
            return x[i] > y[i] ? 1 : -1;
    }
    return 0;
}

void TAutoUpgrade::check(bool allMessages)
{
    // A call while busy only widens all_, so a manual check arriving during the silent check at
    // start still has its outcome told.
    if (busy_) {
        all_ = all_ || allMessages;
        return;
    }
    busy_ = true;
    all_ = allMessages;
    tooLarge_ = false;
    writeFailed_ = false;
    const QUrl url(Settings::serverBase() + QLatin1String(kInfoPath), QUrl::StrictMode);
    if (!AppSettings::webAddress(url.toString()).isValid()) {
        // Ended through the event loop, so finished is emitted after check returns, just as on the
        // network path.
        QTimer::singleShot(0, this, [this] { end(HostUnreachable); });
        return;
    }
    QNetworkRequest req(url);
    // Redirects are followed except from HTTPS to HTTP. AlwaysNetwork bypasses the cache, and
    // identity encoding keeps the counted bytes those of the file itself.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(kTransferTimeoutMs);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setRawHeader("Accept-Encoding", "identity");
    reply_ = net_->get(req);
    // Aborts once the received count or the announced total exceeds kMaxInfo. tooLarge_ makes
    // infoArrived report NoInfoFile instead of the abort's error.
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 got, qint64 total) {
        if (got > kMaxInfo || total > kMaxInfo) {
            tooLarge_ = true;
            reply_->abort();
        }
    });
    connect(reply_, &QNetworkReply::finished, this, &TAutoUpgrade::infoArrived);
}

// Started stands for no failure. A network error after the server answered (a nonzero status)
// counts as ConnectionLost; one before any answer counts as HostUnreachable.
TAutoUpgrade::Outcome TAutoUpgrade::failureOf(QNetworkReply *reply, bool package) const
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    switch (reply->error()) {
    case QNetworkReply::NoError:
        if (status >= 200 && status < 300)
            return Started; // no failure
        break;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return status ? ConnectionLost : HostUnreachable;
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return PasswordNeeded;
    default:
        break;
    }
    // What remains is an HTTP error or an unhandled reply, such as a 500 or an unfollowed 3xx. A
    // 401 or 407 means a password is needed, a missing status means the connection broke, and
    // everything else counts as a missing file.
    if (status == 401 || status == 407)
        return PasswordNeeded;
    if (status == 404 || status == 410)
        return package ? FileMissing : NoInfoFile;
    if (status == 0)
        return ConnectionLost;
    return package ? FileMissing : NoInfoFile;
}

void TAutoUpgrade::infoArrived()
{
    // reply_ is cleared at once, so the destructor does not abort a reply that has already
    // finished; deleteLater lets this function still read it.
    QNetworkReply *reply = reply_;
    reply->deleteLater();
    reply_ = nullptr;
    if (tooLarge_)
        return end(NoInfoFile);
    const Outcome failure = failureOf(reply, false);
    if (failure != Started)
        return end(failure);

    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lexorin-upgrade-XXXXXX"));
    if (!dir_->isValid())
        return end(LocalError, QStringLiteral("无法建立临时文件夹。"));
    IniFile ini(dir_->filePath(QStringLiteral("tmylib.inf")));
    {
        QFile f(ini.path());
        if (!f.open(QIODevice::WriteOnly) || f.write(reply->readAll()) < 0 || !f.flush())
            return end(LocalError, QStringLiteral("无法写入临时文件。"));
    }
    ini.load();
    const QString section = QStringLiteral("upgrade");
    version_ = ini.value(section, QStringLiteral("version"));
    bool ok = false;
    // installedVersion includes any version the updater noted, so a package already put in place
    // is not offered again. An unparseable version from the server counts as no information.
    const int cmp = compareVersions(version_, installedVersion(), &ok);
    if (!ok)
        return end(NoInfoFile);
    if (cmp <= 0)
        return end(NoUpdate);

    // A newer version: nothing is offered that the vendor did not sign.
    sha_ = ini.value(section, QStringLiteral("sha256")).toLatin1().toLower();
    const QByteArray signature = ini.value(section, QStringLiteral("signature")).toLatin1();
    const QString where = ini.value(section, QStringLiteral("url"));
    // A url starting with '/' is taken relative to the server base; anything else is taken as a
    // whole address.
    const QUrl packageUrl = where.startsWith(QLatin1Char('/'))
                                ? AppSettings::webAddress(Settings::serverBase() + where)
                                : AppSettings::webAddress(where);
    if (!packageUrl.isValid())
        return end(NoInfoFile);
    // The signature covers version and hash together, so a signed hash cannot be offered under
    // another version. It is checked before the package-manager case, so even that notice needs a
    // signed version.
    if (!isHex64(sha_) || !upgrade::verifySignature(publicKey(), upgrade::signedMessage(version_, sha_), signature))
        return end(Refused);
    if (Tmylib::installed())
        return end(PackageManaged, version_);

    if (!platform::askYesNo(qobject_cast<QWidget *>(parent()), QStringLiteral("发现新版本 %1（当前版本 %2），是否现在升级？\n"
                                           "升级时程序将关闭，完成后自动重新启动。")
                                .arg(version_, installedVersion()),
                            kCaption))
        return end(Declined);
    all_ = true; // the user is waiting for the upgrade now: every outcome is told

    file_ = std::make_unique<QFile>(dir_->filePath(QStringLiteral("package.lxup")));
    if (!file_->open(QIODevice::WriteOnly))
        return end(LocalError, QStringLiteral("无法写入临时文件。"));
    hash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    QNetworkRequest req(packageUrl);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(kTransferTimeoutMs);
    req.setRawHeader("Accept-Encoding", "identity");
    reply_ = net_->get(req);
    emit status(QStringLiteral("正在下载升级包…"));
    // The size is checked before hashing and writing, so the file never grows past kMaxPackage. An
    // abort from here still ends in packageArrived, which reads the flags.
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        const QByteArray chunk = reply_->readAll();
        if (file_->pos() + chunk.size() > kMaxPackage) {
            tooLarge_ = true;
            reply_->abort();
            return;
        }
        hash_->addData(chunk);
        if (file_->write(chunk) != chunk.size()) {
            writeFailed_ = true;
            reply_->abort();
        }
    });
    // A total announced above kMaxPackage aborts before the bytes arrive. Otherwise the percentage
    // is got * 100 / total, so 30 of 120 gives 25.
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 got, qint64 total) {
        if (total > kMaxPackage) {
            tooLarge_ = true;
            reply_->abort();
        } else if (total > 0) {
            emit status(QStringLiteral("正在下载升级包… %1%").arg(got * 100 / total));
        }
    });
    connect(reply_, &QNetworkReply::finished, this, &TAutoUpgrade::packageArrived);
}

void TAutoUpgrade::packageArrived()
{
    QNetworkReply *reply = reply_;
    reply->deleteLater();
    reply_ = nullptr;
    // The flags are checked before failureOf because the abort they caused would otherwise read as
    // a connection failure.
    if (tooLarge_)
        return end(Refused);
    if (writeFailed_)
        return end(LocalError, QStringLiteral("无法写入临时文件。"));
    const Outcome failure = failureOf(reply, true);
    if (failure != Started)
        return end(failure);
    // Bytes not yet taken by the readyRead handler are hashed and written here, so the hash covers
    // the whole body.
    const QByteArray rest = reply->readAll();
    hash_->addData(rest);
    const bool written = file_->write(rest) == rest.size() && file_->flush();
    file_->close();
    if (!written)
        return end(LocalError, QStringLiteral("无法写入临时文件。"));
    if (hash_->result().toHex() != sha_)
        return end(Refused);
    // The program ends for the upgrade: unsaved work is asked about as when the window closes,
    // and a cancel there abandons the upgrade.
    if (leaveQuery_ && !leaveQuery_())
        return end(Abandoned);
    if (!launchUpdater())
        return end(LocalError, QStringLiteral("无法启动升级程序。"));
    end(Started);
}

QString TAutoUpgrade::installedVersion()
{
    // The updater notes the version of every package it put in place; a package may change
    // pages only, so the compiled version alone would offer it (or an older one) again.
    QString best = QLatin1String(kVersion);
    // Reads at most 64 bytes and takes the noted version only when it parses and is newer than
    // kVersion. A damaged or older note leaves the compiled version in force.
    QFile f(Tmylib::getpath() + QLatin1String(upgrade::kVersionFile));
    if (f.open(QIODevice::ReadOnly)) {
        const QString noted = QString::fromLatin1(f.read(64)).trimmed();
        bool ok = false;
        if (compareVersions(noted, best, &ok) > 0 && ok)
            best = noted;
    }
    return best;
}

void TAutoUpgrade::setLeaveQuery(std::function<bool()> query)
{
    leaveQuery_ = std::move(query);
}

bool TAutoUpgrade::launchUpdater()
{
    const QString updater = dir_->filePath(QStringLiteral("lexorin-updater"));
    // QFile::copy refuses to overwrite an existing file, so any earlier copy is removed first.
    QFile::remove(updater);
    if (!QFile::copy(QStringLiteral(":/MYKTZUP"), updater)
        || !QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    QString home = Tmylib::getpath();
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    const QStringList args{QStringLiteral("--package"), file_->fileName(),
                           QStringLiteral("--sha256"), QString::fromLatin1(sha_),
                           QStringLiteral("--target"), home,
                           QStringLiteral("--wait"), QString::number(QCoreApplication::applicationPid()),
                           QStringLiteral("--restart"), QCoreApplication::applicationFilePath(),
                           QStringLiteral("--cleanup"), dir_->path(),
                           QStringLiteral("--version"), version_};
    if (!launcher()(updater, args))
        return false;
    dir_->setAutoRemove(false); // the updater removes it when it is done
    return true;
}

void TAutoUpgrade::end(Outcome outcome, const QString &detail)
{
    busy_ = false;
    if (file_ && outcome != Started)
        file_->close();
    file_.reset();
    hash_.reset();
    // dir_ survives only a Started outcome, because the updater still needs the package and its
    // own copy inside it. Otherwise, resetting dir_ removes the folder.
    if (outcome != Started)
        dir_.reset();
    // The check at start stays silent whatever happens, except to tell an installed program of a
    // newer version (it is offered at start, as a download would be); the manual check, and
    // everything after the user's consent, tells its outcome.
    const bool tell = outcome == PackageManaged
                      || (all_ && outcome != Declined && outcome != Started && outcome != Abandoned);
    emit status(QString());
    if (tell)
        platform::messageBox(qobject_cast<QWidget *>(parent()), messageOf(outcome, detail), kCaption);
    emit finished(outcome);
}
