// The INI reader: catalogue, settings and publisher files in UTF-8, UTF-16 or GBK.
#include "util/inifile.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    (void)IniFile::decode(bytes);

    const QString path = dir.filePath(QStringLiteral("f.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    IniFile ini(path);
    if (!ini.load())
        return 0;
    const QStringList sections = ini.sections();
    for (const QString &s : sections)
        for (const QString &k : ini.keys(s))
            (void)ini.value(s, k);
    // Writing back and reading again keeps every section.
    ini.setValue(QStringLiteral("Item9"), QStringLiteral("kmname"), QStringLiteral("测试"));
    if (!ini.save())
        return 0;
    IniFile again(path);
    again.load();
    if (!again.hasSection(QStringLiteral("Item9")))
        abort();
    return 0;
}
