#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class QIODevice;

// The upgrade package: the files that replace those of the program folder, in one stream.
//   "LXUPKG1\n", then per file: u32 path length, the path (UTF-8, relative, '/' separated),
//   u32 flags (1: executable), u64 size, the bytes. All numbers little-endian.
// A reader never trusts the stream: paths must stay inside the target folder, lengths are
// capped and must fit in what is left of the stream.
namespace upgrade {

struct PackageEntry {
    QString path;
    bool executable = false;
    qint64 offset = 0; // of the bytes, within the stream
    qint64 size = 0;
};

constexpr int kMaxPathBytes = 1024;
// The updater's names beside a target: the new file before it is put in place, and the old one
// kept until every file is.
constexpr char kNewSuffix[] = ".lxup-new";
constexpr char kOldSuffix[] = ".lxup-old";
// In the target folder: the version of the last package put in place (user data to packages).
constexpr char kVersionFile[] = "upgrade-version";
constexpr int kMaxEntries = 20000;

// A relative path whose every component is an ordinary name ("a/b.txt", not "../x", "/x",
// "a//b", "a/./b" or anything with a backslash or NUL).
bool safeRelativePath(const QString &path);

// The user's own data, which an upgrade never replaces: everything under syslib/ (libraries
// the user may have edited, the user database), the download folders and the INI files the
// program writes (catalogue, publisher information, settings, last catalogue reply).
bool userDataPath(const QString &path);

// True when every path can be put in place beside the others: none is the folder of another
// ("zz" and "zz/b") and none ends in the updater's own suffixes; otherwise the first clashing
// path in `clash`.
bool placeableTogether(const QStringList &paths, QString *clash);

// Writes every regular file under `dir` (recursively) into a package at `package`.
bool writePackage(const QString &dir, const QString &package, QString *error);

// Reads the table of entries from a seekable device positioned anywhere; false with a reason
// when the stream is malformed or a path is unsafe.
bool readEntries(QIODevice *in, QList<PackageEntry> *entries, QString *error);

// Renames a file, true when it did.
using RenameFile = std::function<bool(const QString &from, const QString &to)>;
// The file system's own rename.
bool renameFile(const QString &from, const QString &to);

// Puts the files written beside their targets (path + kNewSuffix, relative to `root`) in place,
// all or nothing: each replaced file is kept as path + kOldSuffix until every new one stands,
// and on any failure every replaced file is put back and the new ones removed. Returns false
// with the path that could not be put in place in `failed`.
bool putInPlace(const QString &root, const QStringList &paths, const RenameFile &rename, QString *failed);

// SHA-256 of the whole device from its start, lower-case hex.
QByteArray sha256Hex(QIODevice *in);

} // namespace upgrade
