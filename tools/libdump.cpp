#include "tools/libdump.h"
#include "storage/db.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/settings.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPair>
#include <QStringList>

namespace {

// One JSON string, escaped as QJsonDocument escapes it.
QString jsonString(const QString &v)
{
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

} // namespace

QString rowJson(const Query &q)
{
    const QPair<const char *, QString> fields[] = {
        {"name", Tmylib::myDecrypt(q.field(QStringLiteral("funname")), 0)},
        {"unit", q.field(QStringLiteral("useunit"))},
        {"category", q.field(QStringLiteral("lb"))},
        {"description", q.field(QStringLiteral("fundem"))},
        {"example", lexorin::unpackBody(q.blob(QStringLiteral("example")))},
        {"dt", q.field(QStringLiteral("dt"))},
    };
    QStringList parts;
    for (const auto &f : fields)
        parts << jsonString(QString::fromLatin1(f.first)) + QLatin1Char(':') + jsonString(f.second);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

bool openLibrary(Connection &conn, const QString &path, QString &error)
{
    if (!QFileInfo(path).isFile()) {
        error = path + QStringLiteral(": no such library file");
        return false;
    }
    conn.setFile(path, Settings::libraryPassword(), true);
    return true;
}
