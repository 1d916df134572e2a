/*
 * Writes and reads the single-stream upgrade package and puts its files in place. writePackage
 * leaves out user data and refuses unsafe or clashing paths, then writes the magic and one
 * little-endian record per file. readEntries checks that stream without trusting it and returns
 * where each file's bytes lie, so a caller copies them out by seeking. putInPlace then renames the
 * kNewSuffix copies over their targets, keeping replaced files under kOldSuffix until all of them
 * stand.
 */
#include "package.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <cstdio>

namespace upgrade {

namespace {

const QByteArray kMagic("LXUPKG1\n");

// A single read may deliver fewer bytes than asked, hence the loop. A result of 0 (end) or -1
// (error) before n bytes arrive gives false, so a short stream fails instead of spinning.
bool readExactly(QIODevice *in, char *buf, qint64 n)
{
    qint64 done = 0;
    while (done < n) {
        const qint64 r = in->read(buf + done, n - done);
        if (r <= 0)
            return false;
        done += r;
    }
    return true;
}

// Little-endian, so the bytes 05 00 00 00 read as a quint32 give 5. *value is left untouched when
// the bytes are not all there.
template <typename T> bool readNumber(QIODevice *in, T *value)
{
    uchar b[sizeof(T)];
    if (!readExactly(in, reinterpret_cast<char *>(b), sizeof(T)))
        return false;
    *value = qFromLittleEndian<T>(b);
    return true;
}

template <typename T> void putNumber(QByteArray *out, T value)
{
    uchar b[sizeof(T)];
    qToLittleEndian<T>(value, b);
    out->append(reinterpret_cast<const char *>(b), sizeof(T));
}

} // namespace

// Splitting on '/' turns a doubled or trailing slash into an empty component. So "a//b" and "a/"
// fail just like "a/../b", whose parts are a, .. and b.
bool safeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &p : parts) {
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            return false;
    }
    return true;
}

// Matching is case-insensitive on the first component. Folder names count only for deeper paths
// ("SysLib/x"), and file names only at the top ("mytklib.ini" but not "doc/mytklib.ini").
bool userDataPath(const QString &path)
{
    static const char *const folders[] = {"syslib", "mytm", "pubpic", "pubhtm", "other"};
    static const char *const files[] = {"mytklib.ini", "softinfo.ini", "lexorin.ini", "myget.ini", kVersionFile};
    const QString first = path.section(QLatin1Char('/'), 0, 0).toLower();
    const bool nested = path.contains(QLatin1Char('/'));
    for (const char *f : folders) {
        if (nested && first == QLatin1String(f))
            return true;
    }
    for (const char *f : files) {
        if (!nested && first == QLatin1String(f))
            return true;
    }
    return false;
}

bool placeableTogether(const QStringList &paths, QString *clash)
{
    // A file can stand where a folder of another path must be, or where the updater keeps its
    // temporary copies, only by replacing one with the other.
    QSet<QString> files, folders;
    // Each path is checked against the earlier ones both ways, so the later path of a pair is
    // reported. With "zz" then "zz/b", the check fails on "zz/b" finding its folder among the
    // files; in the reverse order it fails on "zz" being found among the folders. Two identical
    // paths pass here.
    for (const QString &path : paths) {
        const QString last = path.section(QLatin1Char('/'), -1);
        if (last.endsWith(QLatin1String(kNewSuffix)) || last.endsWith(QLatin1String(kOldSuffix))
            || folders.contains(path)) {
            *clash = path;
            return false;
        }
        for (int at = path.indexOf(QLatin1Char('/')); at >= 0; at = path.indexOf(QLatin1Char('/'), at + 1)) {
            const QString folder = path.left(at);
            if (files.contains(folder)) {
                *clash = path;
                return false;
            }
            folders.insert(folder);
        }
        files.insert(path);
    }
    return true;
}

bool writePackage(const QString &dir, const QString &package, QString *error)
{
    QFile out(package);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write ") + package;
        return false;
    }
    out.write(kMagic);
    // Paths in the package are relative to the folder, however the folder was named.
    const QDir root(QDir(dir).absolutePath());
    QStringList files;
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    // Sorting fixes the order whatever the file system's listing, so the same files give the same
    // stream.
    files.sort();
    QString clash;
    if (!placeableTogether(files, &clash)) {
        *error = QStringLiteral("cannot pack ") + clash + QStringLiteral(": it clashes with another path");
        return false;
    }
    for (const QString &rel : files) {
        if (userDataPath(rel))
            continue; // the user's data stays the user's
        QFile f(root.filePath(rel));
        if (!safeRelativePath(rel) || !f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot pack ") + rel;
            return false;
        }
        QByteArray head;
        const QByteArray name = rel.toUtf8();
        putNumber<quint32>(&head, quint32(name.size()));
        head += name;
        // Only the owner's execute bit sets the flag.
        putNumber<quint32>(&head, (f.permissions() & QFileDevice::ExeOwner) ? 1u : 0u);
        putNumber<quint64>(&head, quint64(f.size()));
        out.write(head);
        while (!f.atEnd())
            out.write(f.read(1 << 16));
    }
    if (!out.flush()) {
        *error = QStringLiteral("cannot write ") + package;
        return false;
    }
    return true;
}

// Seeks to 0 itself, so the caller's position does not matter. Records are checked in order and
// the first bad one stops the read; entries is cleared first and may then hold a partial table.
// File bytes are skipped by seeking, never read.
bool readEntries(QIODevice *in, QList<PackageEntry> *entries, QString *error)
{
    entries->clear();
    if (!in->seek(0)) {
        *error = QStringLiteral("package cannot be read");
        return false;
    }
    const qint64 total = in->size();
    QSet<QString> seen;
    QByteArray magic(kMagic.size(), '\0');
    if (!readExactly(in, magic.data(), magic.size()) || magic != kMagic) {
        *error = QStringLiteral("not an upgrade package");
        return false;
    }
    while (in->pos() < total) {
        quint32 nameLen = 0, flags = 0;
        quint64 size = 0;
        if (!readNumber(in, &nameLen) || nameLen == 0 || nameLen > quint32(kMaxPathBytes)) {
            *error = QStringLiteral("bad entry name length");
            return false;
        }
        QByteArray name(int(nameLen), '\0');
        if (!readExactly(in, name.data(), nameLen) || !readNumber(in, &flags) || !readNumber(in, &size)) {
            *error = QStringLiteral("truncated package");
            return false;
        }
        const QString path = QString::fromUtf8(name);
        // fromUtf8 replaces malformed sequences, so a name that was not valid UTF-8 no longer
        // round-trips. Such a name is refused instead of changed.
        if (path.toUtf8() != name || !safeRelativePath(path)) {
            *error = QStringLiteral("unsafe path in package: ") + path;
            return false;
        }
        const qint64 at = in->pos();
        // Compared unsigned with what is left, so at + size is formed only once it is known to
        // fit. For example, with total 100 and at 90, a size of 20 is refused.
        if (size > quint64(total - at)) {
            *error = QStringLiteral("truncated package");
            return false;
        }
        if (entries->size() >= kMaxEntries) {
            *error = QStringLiteral("too many entries");
            return false;
        }
        if (seen.contains(path)) {
            *error = QStringLiteral("duplicate path in package: ") + path;
            return false;
        }
        seen.insert(path);
        entries->append({path, (flags & 1u) != 0, at, qint64(size)});
        if (!in->seek(at + qint64(size))) {
            *error = QStringLiteral("truncated package");
            return false;
        }
    }
    QStringList paths;
    for (const PackageEntry &e : qAsConst(*entries))
        paths << e.path;
    QString clash;
    if (!placeableTogether(paths, &clash)) {
        *error = QStringLiteral("path clashes with another in package: ") + clash;
        return false;
    }
    return true;
}

// An empty result on a failed seek or read never equals a 64-digit hex string. The device is left
// at its end, which is harmless because readEntries seeks itself.
QByteArray sha256Hex(QIODevice *in)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!in->seek(0))
        return QByteArray();
    while (!in->atEnd()) {
        const QByteArray chunk = in->read(1 << 16);
        if (chunk.isEmpty())
            return QByteArray();
        h.addData(chunk);
    }
    return h.result().toHex();
}

bool renameFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// On a failure, the files already placed are undone newest first: each is renamed back from
// kOldSuffix or, where there was no old file, removed. Then every path's kNewSuffix name is
// removed. The updater passes renameFile as rename.
bool putInPlace(const QString &root, const QStringList &paths, const RenameFile &rename, QString *failed)
{
    const QDir dir(root);
    struct Placed {
        QString dest;
        bool hadOld;
    };
    QList<Placed> placed;
    for (const QString &path : paths) {
        const QString dest = dir.filePath(path);
        const bool hadOld = QFileInfo::exists(dest);
        bool ok = !hadOld || rename(dest, dest + QLatin1String(kOldSuffix));
        if (ok) {
            ok = rename(dest + QLatin1String(kNewSuffix), dest);
            if (!ok && hadOld)
                rename(dest + QLatin1String(kOldSuffix), dest);
        }
        if (!ok) {
            // Back as it was, the latest first; no new file is left beside its target.
            for (int i = placed.size() - 1; i >= 0; --i) {
                const Placed &p = placed.at(i);
                if (p.hadOld)
                    rename(p.dest + QLatin1String(kOldSuffix), p.dest);
                else
                    QFile::remove(p.dest);
            }
            for (const QString &p : paths)
                QFile::remove(dir.filePath(p) + QLatin1String(kNewSuffix));
            if (failed)
                *failed = path;
            return false;
        }
        placed << Placed{dest, hadOld};
    }
    // The old copies go only after the last rename has succeeded, so until then every replaced
    // file can be restored.
    for (const Placed &p : qAsConst(placed)) {
        if (p.hadOld)
            QFile::remove(p.dest + QLatin1String(kOldSuffix));
    }
    return true;
}

} // namespace upgrade
