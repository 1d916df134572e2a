/*
 * Keeps the record of edited library files in one INI file in the data folder. noteEdited,
 * editedFiles and wasEdited each resolve the folder with homeOf, take one process-wide mutex and
 * load the whole file under it, and noteEdited writes the file back while still holding the lock,
 * so no two threads interleave a load and a save. Keys are built by keyOf and turned back into
 * paths by fileOf, so a file is looked up under the same key it was noted with.
 */
#include "storage/editrecord.h"

#include "util/inifile.h"
#include "util/mylib.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace editrecord {
namespace {

const QString kSection = QStringLiteral("edited");

QString homeOf(const QString &home)
{
    // An empty home falls back to getpath(); the trailing '/' lets fileOf append a relative key
    // directly.
    QString h = home.isEmpty() ? Tmylib::getpath() : home;
    if (!h.endsWith(QLatin1Char('/')))
        h += QLatin1Char('/');
    return h;
}

// The key a file is recorded under: relative to the data folder when inside it.
QString keyOf(const QString &file, const QString &home)
{
    const QString abs = QFileInfo(file).absoluteFilePath();
    const QString rel = QDir(home).relativeFilePath(abs);
    // A file outside home comes out as "../..." (or absolute, on another root), so it keeps its
    // absolute path: with home /d/ and file /x/a.lib, rel is "../x/a.lib" and the key is
    // "/x/a.lib".
    if (rel.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(rel))
        return abs;
    return rel;
}

QString fileOf(const QString &key, const QString &home)
{
    return QDir::isAbsolutePath(key) ? key : home + key;
}

QMutex &recordLock()
{
    static QMutex m;
    return m;
}

} // namespace

QString recordPath(const QString &home)
{
    return homeOf(home) + QStringLiteral("edited.ini");
}

void noteEdited(const QString &libraryFile, const QString &home)
{
    if (libraryFile.isEmpty())
        return;
    const QString h = homeOf(home);
    QMutexLocker lock(&recordLock());
    IniFile ini(recordPath(h));
    ini.load();
    ini.setValue(kSection, keyOf(libraryFile, h),
                 QDateTime::currentDateTime().toString(Qt::ISODate));
    ini.save();
}

QStringList editedFiles(const QString &home)
{
    const QString h = homeOf(home);
    QMutexLocker lock(&recordLock());
    IniFile ini(recordPath(h));
    QStringList out;
    if (!ini.load())
        return out;
    for (const QString &key : ini.keys(kSection)) {
        // Entries whose files have since been removed are left out of the list but stay in the
        // record.
        if (QFileInfo::exists(fileOf(key, h)) && !out.contains(key))
            out << key;
    }
    return out;
}

bool wasEdited(const QString &libraryFile, const QString &home)
{
    const QString h = homeOf(home);
    const QString key = keyOf(libraryFile, h);
    QMutexLocker lock(&recordLock());
    IniFile ini(recordPath(h));
    if (!ini.load())
        return false;
    // Unlike editedFiles, a recorded file that no longer exists still counts as edited here.
    for (const QString &k : ini.keys(kSection)) {
        if (k == key)
            return true;
    }
    return false;
}

} // namespace editrecord
