// lexorin-updater: puts a downloaded upgrade package in place once the program has ended.
//   lexorin-updater --package FILE --sha256 HEX --target DIR [--wait PID] [--restart PROGRAM]
//                   [--cleanup DIR] [--version VERSION]
// It waits for PID to end (0: no wait), checks the package's SHA-256 once more (the program
// checked hash and signature, but the file sat on disk since), writes every file beside its
// target under a temporary name, and only when all are written renames them into place, keeping
// each replaced file aside until every rename has succeeded (any failure puts them all back).
// It notes VERSION in the target's upgrade-version file, starts PROGRAM again and removes the download folder named by --cleanup. The user's data
// (upgrade::userDataPath) is left alone.
// Exit codes: 0 done, 2 bad arguments, 3 the program did not end, 4 hash mismatch,
// 5 malformed package or a file could not be written (nothing replaced).
#include "package.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

using upgrade::kNewSuffix;

void fail(const QString &text)
{
    std::fprintf(stderr, "lexorin-updater: %s\n", text.toLocal8Bit().constData());
}

// Gone, or ended and only waiting for its parent to collect it.
bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')'); // the name may hold blanks and brackets
    return close > 0 && line.mid(close + 1).trimmed().startsWith('Z');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString package, sha, target, restart, cleanup, version;
    qint64 pid = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--package") && hasValue)
            package = args.at(++i);
        else if (a == QLatin1String("--sha256") && hasValue)
            sha = args.at(++i).toLower();
        else if (a == QLatin1String("--target") && hasValue)
            target = args.at(++i);
        else if (a == QLatin1String("--wait") && hasValue)
            pid = args.at(++i).toLongLong();
        else if (a == QLatin1String("--restart") && hasValue)
            restart = args.at(++i);
        else if (a == QLatin1String("--cleanup") && hasValue)
            cleanup = args.at(++i);
        else if (a == QLatin1String("--version") && hasValue)
            version = args.at(++i);
        else {
            fail(QStringLiteral("unknown argument ") + a);
            return 2;
        }
    }
    if (package.isEmpty() || sha.size() != 64 || target.isEmpty() || !QFileInfo(target).isDir()) {
        fail(QStringLiteral("usage: --package FILE --sha256 HEX --target DIR [--wait PID] [--restart PROGRAM]"));
        return 2;
    }

    // The program must have ended before its files are replaced.
    if (pid > 0) {
        int waited = 0;
        while (!processGone(pid) && waited < 600) {
            QThread::msleep(100);
            ++waited;
        }
        if (!processGone(pid)) {
            fail(QStringLiteral("the program is still running"));
            return 3;
        }
    }

    QFile in(package);
    if (!in.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read ") + package);
        return 5;
    }
    if (upgrade::sha256Hex(&in) != sha.toLatin1()) {
        fail(QStringLiteral("the package does not match its checksum; nothing replaced"));
        return 4;
    }
    QList<upgrade::PackageEntry> entries;
    QString error;
    if (!upgrade::readEntries(&in, &entries, &error)) {
        fail(error);
        return 5;
    }

    // First every file under its temporary name; any failure removes them all again.
    const QDir root(target);
    QStringList written;
    auto undo = [&] {
        for (const QString &w : written)
            QFile::remove(w);
    };
    // The user's own data is never replaced, whatever the package holds.
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (upgrade::userDataPath(entries[i].path))
            entries.removeAt(i);
    }
    for (const upgrade::PackageEntry &e : entries) {
        const QString dest = root.filePath(e.path);
        const QString temp = dest + QLatin1String(kNewSuffix);
        if (!QDir().mkpath(QFileInfo(dest).absolutePath()) || QFileInfo(dest).isDir()) {
            undo();
            fail(QStringLiteral("cannot place ") + e.path);
            return 5;
        }
        QFile out(temp);
        bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && in.seek(e.offset);
        if (ok)
            written << temp;
        for (qint64 left = e.size; ok && left > 0;) {
            const QByteArray chunk = in.read(qMin<qint64>(left, 1 << 16));
            ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
            left -= chunk.size();
        }
        ok = ok && out.flush();
        out.close();
        QFile::Permissions perm = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (e.executable)
            perm |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        if (!ok || !QFile::setPermissions(temp, perm)) {
            undo();
            fail(QStringLiteral("cannot write ") + e.path);
            return 5;
        }
    }
    // All or nothing: each replaced file is kept aside until every new one stands in place.
    QStringList paths;
    for (const upgrade::PackageEntry &e : qAsConst(entries))
        paths << e.path;
    QString failed;
    if (!upgrade::putInPlace(target, paths, upgrade::renameFile, &failed)) {
        fail(QStringLiteral("cannot replace ") + failed + QStringLiteral("; nothing replaced"));
        return 5;
    }
    // The version now in place, so a package that left the program file alone still counts.
    if (!version.isEmpty()) {
        QFile note(root.filePath(QLatin1String(upgrade::kVersionFile)));
        if (!note.open(QIODevice::WriteOnly | QIODevice::Truncate) || note.write(version.toLatin1() + '\n') < 0)
            fail(QStringLiteral("cannot note the version ") + version);
    }
    in.close();

    if (!restart.isEmpty() && !QProcess::startDetached(restart, {}, target))
        fail(QStringLiteral("cannot start ") + restart);
    if (!cleanup.isEmpty())
        QDir(cleanup).removeRecursively();
    return 0;
}
