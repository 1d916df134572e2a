/*
 * Reads lexorin.ini from the data folder on first use and caches the three values in one
 * mutex-guarded struct. reload resets the struct, so the next accessor reads the file again.
 * libraryPasswordIn reads another file each time, without the cache.
 */
#include "util/settings.h"
#include "util/inifile.h"
#include "util/mylib.h"
#include "util/text.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct Values {
    // False until current() has filled the other fields; reload puts it back to false.
    bool loaded = false;
    QString password;
    QByteArray textKey;
    QString serverBase;
};

QMutex mutex;
Values values;

const Values &current()
{
    QMutexLocker lock(&mutex);
    if (!values.loaded) {
        IniFile ini(Tmylib::getpath() + QStringLiteral("lexorin.ini"));
        // An empty or blank value stands for the built-in one: no library is keyed by blanks.
        const QString password = ini.value(QStringLiteral("library"), QStringLiteral("password"));
        // A value that is not blank is kept as written, spaces included; only blankness is judged
        // after trimming.
        values.password = lexorin::trimText(password).isEmpty() ? Settings::defaultLibraryPassword() : password;
        const QString key = ini.value(QStringLiteral("library"), QStringLiteral("textkey"));
        // The key is stored as its UTF-8 bytes.
        values.textKey = lexorin::trimText(key).isEmpty() ? Settings::defaultTextKey() : key.toUtf8();
        QString base = lexorin::trimText(ini.value(QStringLiteral("server"), QStringLiteral("base")));
        if (base.isEmpty())
            base = Settings::defaultServerBase();
        // Every trailing slash is removed, so "host//" becomes "host", and callers can append
        // "/path".
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        values.serverBase = base;
        values.loaded = true;
    }
    return values;
}

} // namespace

namespace Settings {

QString defaultLibraryPassword() { return QStringLiteral(" qe480tk5w36   "); }
QByteArray defaultTextKey() { return QByteArrayLiteral("947"); }
QString defaultServerBase() { return QStringLiteral("http://www.lexorin.cn"); }

QString libraryPassword() { return current().password; }

// Applies the same blank rule as current(), but reads the given file every time.
QString libraryPasswordIn(const QString &iniFile)
{
    IniFile ini(iniFile);
    const QString password = ini.value(QStringLiteral("library"), QStringLiteral("password"));
    return lexorin::trimText(password).isEmpty() ? defaultLibraryPassword() : password;
}
QByteArray textKey() { return current().textKey; }
QString serverBase() { return current().serverBase; }

void reload()
{
    QMutexLocker lock(&mutex);
    values = Values();
}

} // namespace Settings
