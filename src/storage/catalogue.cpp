/*
 * Reads and appends the entries of the library catalogue mytklib.ini in the program folder through
 * IniFile; each section holds kmname, mdbname and daver.
 */
#include "storage/catalogue.h"
#include "util/inifile.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

namespace Catalogue {

QString path()
{
    return Tmylib::getpath() + QStringLiteral("mytklib.ini");
}

bool exists()
{
    return IniFile(path()).exists();
}

QList<CatalogueEntry> read()
{
    QList<CatalogueEntry> out;
    IniFile ini(path());
    for (const QString &s : ini.sections()) {
        CatalogueEntry e{s, ini.value(s, QStringLiteral("kmname")), ini.value(s, QStringLiteral("mdbname")),
                         ini.value(s, QStringLiteral("daver"))};
        if (lexorin::trimText(e.kmname).isEmpty())
            continue;
        out << e;
    }
    return out;
}

QString add(const QString &kmname, const QString &mdbname, const QString &daver)
{
    IniFile ini(path());
    // A missing catalogue is never created here; the caller gets an empty text.
    if (!ini.exists())
        return QString();
    int n = ini.sections().size() + 1;
    // With sections Item1, Item2 and Item4, the count is 3 and Item4 is taken, so Item5 is
    // written.
    while (ini.hasSection(QStringLiteral("Item%1").arg(n)))
        ++n;
    const QString section = QStringLiteral("Item%1").arg(n);
    ini.setValue(section, QStringLiteral("kmname"), lexorin::trimText(kmname));
    ini.setValue(section, QStringLiteral("mdbname"), lexorin::trimText(mdbname));
    ini.setValue(section, QStringLiteral("daver"), lexorin::trimText(daver));
    return ini.save() ? section : QString();
}

QString missingMessage()
{
    return QStringLiteral("您当前使用的软件不完全请到官网") + Settings::serverBase() + QStringLiteral("/")
           + QStringLiteral("下载完整安装包重新安装,另外运行软件时请将360关掉吧，不然会影响身心健康的");
}

} // namespace Catalogue
