#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QCryptographicHash;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryDir;
class QWidget;

// The upgrade check (the main window's au1). It reads "/myup/tmylib.inf" from the vendor's
// server, an INI file:
//   [upgrade]
//   version=5.1                 numbers separated by dots, compared with kVersion
//   url=/myup/lexorin-5.1.lxup  the package: a path on the server or an http(s) address
//   sha256=<hex>                of the package
//   signature=<Base64>          Ed25519 over version and sha256 (see updater/signing.h)
// A newer version is offered only when its signature holds under the vendor's public key
// ([upgrade] publickey of lexorin.ini, a built-in key by default). On consent the package is
// downloaded, its SHA-256 compared, and the updater (the resource ":/MYKTZUP") is written to
// the download folder and started; it replaces the program folder's files once the program has
// ended and starts the program again. An installed program (Tmylib::installed()) belongs to the
// package manager: a newer version is told, with how to get its package, and never downloaded.
// Everything happens asynchronously on the UI thread.
class TAutoUpgrade : public QObject
{
    Q_OBJECT
public:
    enum Outcome {
        NoUpdate,        // the information names no newer version
        Declined,        // the user said no
        Started,         // the updater runs; the program is ending
        ConnectionLost,  // the transfer broke off
        HostUnreachable, // no connection to the server (offline included)
        FileMissing,     // the package is not on the server
        NoInfoFile,      // no (usable) information file
        PasswordNeeded,  // the server asks for a login
        Refused,         // hash or signature does not match: nothing is run or replaced
        LocalError,      // the download or the updater could not be written or started
        PackageManaged,  // a newer version, but the system's package manager installed this one:
                         // the user is told how to get the new package; nothing is downloaded
        Abandoned,       // the user kept the program open (unsaved work): nothing was started
    };
    Q_ENUM(Outcome)

    static constexpr const char *kInfoPath = "/myup/tmylib.inf";
    static constexpr const char *kVersion = "5.0";
    static constexpr qint64 kMaxInfo = 64 * 1024;
    static constexpr qint64 kMaxPackage = 512LL * 1024 * 1024;

    explicit TAutoUpgrade(QWidget *owner);
    ~TAutoUpgrade() override;

    // Starts a check. allMessages: every outcome is told (the manual check); otherwise only the
    // question whether to upgrade, and what follows the user's consent. A check already running
    // takes on allMessages when it is asked for.
    void check(bool allMessages);
    bool busy() const { return busy_; }

    // Versions compared by number: 1 when a is higher, -1 when lower, 0 when equal; a text that
    // is not numbers separated by dots makes `ok` false.
    static int compareVersions(const QString &a, const QString &b, bool *ok);
    // The version running now: the higher of kVersion and the one the updater noted.
    static QString installedVersion();
    static QByteArray defaultPublicKey();
    static QByteArray publicKey(); // lexorin.ini [upgrade] publickey, or the default

    // Starts the updater; the default starts it detached and ends the program. Tests record.
    using Launcher = std::function<bool(const QString &program, const QStringList &args)>;
    static void setLauncher(Launcher launcher);
    // Asked once the package is verified, before the program ends for the updater: true lets
    // it end (the window's own closing question); false abandons the upgrade.
    void setLeaveQuery(std::function<bool()> query);

signals:
    void status(const QString &text);
    void finished(TAutoUpgrade::Outcome outcome);

private:
    void infoArrived();
    void packageArrived();
    void end(Outcome outcome, const QString &detail = QString());
    Outcome failureOf(QNetworkReply *reply, bool package) const;
    bool launchUpdater();

    QNetworkAccessManager *net_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QFile> file_;
    std::unique_ptr<QCryptographicHash> hash_;
    bool busy_ = false;
    bool all_ = false;
    bool tooLarge_ = false;
    bool writeFailed_ = false;
    QString version_;
    std::function<bool()> leaveQuery_;
    QByteArray sha_;
};
