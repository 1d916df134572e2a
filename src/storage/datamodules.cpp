#include "storage/datamodules.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

#include <QDir>
#include <QFileInfo>

Tsqdm::Tsqdm(QObject *parent) : QObject(parent) {}

QString Tsqdm::libraryPath(const QString &mdb)
{
    return Tmylib::getpath() + QStringLiteral("syslib/") + lexorin::trimText(mdb) + QStringLiteral(".lib");
}

QString Tsqdm::missingMessage(const QString &mdb)
{
    // With no library chosen there is no file name to show: name the library folder instead.
    const QString where = lexorin::trimText(mdb).isEmpty() ? Tmylib::getpath() + QStringLiteral("syslib/")
                                                            : libraryPath(mdb);
    return QStringLiteral("函数库文件不存在或无法打开：") + QDir::toNativeSeparators(where);
}

bool Tsqdm::isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..");
}

bool Tsqdm::openconnxe(const QString &mdb)
{
    const QString name = lexorin::trimText(mdb);
    if (name.isEmpty())
        return false;
    // The base name comes from the catalogue, which downloads write: it must stay a plain name
    // inside syslib/.
    if (!isPlainName(name))
        return false;
    const QString path = libraryPath(name);
    if (!QFileInfo::exists(path))
        return false;
    FDQuery1.close();
    FDConnection1.setFile(path, Settings::libraryPassword(), true);
    FDQuery1.setConnection(&FDConnection1);
    return true;
}

Tdm::Tdm(QObject *parent) : QObject(parent) {}

QString Tdm::userPath()
{
    return Tmylib::getpath() + QStringLiteral("syslib/userlib.lib");
}

void Tdm::openconnuser()
{
    ADOQuery1.close();
    ADOConnection1.setFile(userPath(), QString(), false);
    ADOQuery1.setConnection(&ADOConnection1);
}

void Tdm::closedb()
{
    ADOQuery1.close();
    ADOConnection1.disconnect();
}

static QString dbPath(const QString &tab)
{
    const QString t = lexorin::trimText(tab);
    return t.isEmpty() ? Tdm::userPath() : t;
}

QStringList Tdm::gettable(const QString &tab)
{
    QStringList names;
    Connection conn;
    conn.setFile(dbPath(tab), QString(), false);
    try {
        Query q(&conn);
        q.open(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
        for (q.first(); !q.eof(); q.next())
            names << q.field(QStringLiteral("name"));
    } catch (const DbError &) {
        // an unreadable file lists no tables
    }
    return names;
}

bool Tdm::createtable(const QString &tab, const QString &dosql)
{
    ADOQuery1.close();
    Connection conn;
    conn.setFile(dbPath(tab), QString(), false);
    bool ok = true;
    try {
        Query q(&conn);
        q.exec(dosql);
    } catch (const DbError &) {
        ok = false;
    }
    return ok;
}

static Tsqdm *theSqdm = nullptr;
static Tdm *theDm = nullptr;

// Start-up creates both modules before any window; code may rely on that, and a set-up that
// forgot them fails here (the sanitizer build keeps assertions on).
Tsqdm *sqdm()
{
    Q_ASSERT(theSqdm);
    return theSqdm;
}

Tdm *dm()
{
    Q_ASSERT(theDm);
    return theDm;
}

void createDataModules()
{
    if (!theDm)
        theDm = new Tdm;
    if (!theSqdm)
        theSqdm = new Tsqdm;
}

void destroyDataModules()
{
    delete theSqdm;
    delete theDm;
    theSqdm = nullptr;
    theDm = nullptr;
}
