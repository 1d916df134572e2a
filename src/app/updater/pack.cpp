// lexorin-pack: makes and signs upgrade packages. The private key stays outside the repository.
//   lexorin-pack keygen PRIVATE.pem            new key pair; prints the public key (Base64)
//   lexorin-pack pubkey PRIVATE.pem            prints the public key of a private key
//   lexorin-pack pack DIR PACKAGE              packs every file under DIR
//   lexorin-pack sign PACKAGE PRIVATE.pem VERSION URL
//                                              prints the upgrade information file (tmylib.inf)
#include "package.h"
#include "signing.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// Exit code 2 marks wrong arguments; fail uses 1 for a command that was understood but could not
// finish.
int usage()
{
    std::fprintf(stderr, "usage: lexorin-pack keygen PRIVATE.pem | pubkey PRIVATE.pem | pack DIR PACKAGE |\n"
                         "       sign PACKAGE PRIVATE.pem VERSION URL\n");
    return 2;
}

int fail(const QString &text)
{
    std::fprintf(stderr, "lexorin-pack: %s\n", text.toLocal8Bit().constData());
    return 1;
}

// Reads the whole file into `bytes`; it returns false only when the file cannot be opened.
bool readAll(const QString &path, QByteArray *bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *bytes = f.readAll();
    return true;
}

// Accepts dot-separated decimal parts of 1 to 9 digits each: "5.1" and "10.0.3" pass, while "",
// "5.", "5..1", "v5" and any 10-digit part fail. Nine digits keep each part below 1,000,000,000,
// within a 32-bit int.
bool plainVersion(const QString &v)
{
    if (v.isEmpty())
        return false;
    for (const QString &part : v.split(QLatin1Char('.'))) {
        if (part.isEmpty() || part.size() > 9)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() == 3 && a[1] == QLatin1String("keygen")) {
        // An existing path is never overwritten, so an earlier key file survives.
        if (QFile::exists(a[2]))
            return fail(a[2] + QStringLiteral(" exists; not overwritten"));
        QByteArray pem, pub;
        if (!upgrade::makeKeyPair(&pem, &pub))
            return fail(QStringLiteral("cannot make a key pair"));
        QFile f(a[2]);
        // Permissions are cut to owner read and write before any key bytes go in; a short write or
        // a failed flush counts as failure.
        if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
            || f.write(pem) != pem.size() || !f.flush())
            return fail(QStringLiteral("cannot write ") + a[2]);
        // Only the public key goes to stdout; the private key is kept in the file alone.
        std::printf("%s\n", pub.constData());
        return 0;
    }
    if (a.size() == 3 && a[1] == QLatin1String("pubkey")) {
        QByteArray pem;
        if (!readAll(a[2], &pem))
            return fail(QStringLiteral("cannot read ") + a[2]);
        const QByteArray pub = upgrade::publicKeyOf(pem);
        // An empty result is taken to mean the file could not be read as an Ed25519 private key.
        if (pub.isEmpty())
            return fail(QStringLiteral("not an Ed25519 private key"));
        std::printf("%s\n", pub.constData());
        return 0;
    }
    if (a.size() == 4 && a[1] == QLatin1String("pack")) {
        QString error;
        return upgrade::writePackage(a[2], a[3], &error) ? 0 : fail(error);
    }
    if (a.size() == 6 && a[1] == QLatin1String("sign")) {
        QFile package(a[2]);
        QByteArray pem;
        if (!package.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read ") + a[2]);
        QList<upgrade::PackageEntry> entries;
        QString error;
        // The package is parsed before the key is read, so a damaged package fails without opening
        // the key file.
        if (!upgrade::readEntries(&package, &entries, &error))
            return fail(error);
        if (!readAll(a[3], &pem))
            return fail(QStringLiteral("cannot read ") + a[3]);
        if (!plainVersion(a[4]))
            return fail(QStringLiteral("the version is numbers separated by dots, e.g. 5.1"));
        const QByteArray sha = upgrade::sha256Hex(&package);
        // The signed message is built from the version and the package's SHA-256 hex.
        const QByteArray sig = upgrade::sign(pem, upgrade::signedMessage(a[4], sha));
        if (sig.isEmpty())
            return fail(QStringLiteral("cannot sign with ") + a[3]);
        // The output is INI text with one [upgrade] section holding version, url, sha256 and
        // signature, each on its own line.
        const QByteArray inf = "; Upgrade information of Lexorin. The program upgrades when version is higher "
                               "than its own.\n[upgrade]\nversion=" + a[4].toUtf8() + "\nurl=" + a[5].toUtf8()
                               + "\nsha256=" + sha + "\nsignature=" + sig + "\n";
        // The text is written raw to stdout, so the caller can redirect it into the information
        // file.
        std::fwrite(inf.constData(), 1, size_t(inf.size()), stdout);
        return 0;
    }
    return usage();
}
