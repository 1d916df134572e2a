#pragma once
#include <QString>
#include <QStringList>

// Which library files the program's own editors have written (the function editors and the
// category window). Backups take these along, and a package upgrade keeps such a file instead
// of replacing it with the newer shipped one. Only changes made through the editors count:
// files written for any other reason (an index, a download) are never recorded.
//
// The record is `edited.ini` in the data folder: section [edited], one key per file, the file's
// path relative to the data folder with '/' separators (e.g. "syslib/funlib.lib"), and as value
// the local date and time of the last edit (ISO 8601).
namespace editrecord {

// The record's file in a data folder (getpath() when empty).
QString recordPath(const QString &home = QString());
// Notes that the editors have written this library file. A file outside the data folder is
// recorded by its absolute path. Failures to write the record are ignored: the edit itself
// has already been committed.
void noteEdited(const QString &libraryFile, const QString &home = QString());
// The recorded files that still exist, as paths relative to the data folder (absolute for
// files outside it), in the order first recorded.
QStringList editedFiles(const QString &home = QString());
bool wasEdited(const QString &libraryFile, const QString &home = QString());

} // namespace editrecord
