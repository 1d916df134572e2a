/*
 * Formats one row of xefun as a single-line JSON object and opens existing library files for the
 * read commands. rowJson reads six fields, deciphering the name and unpacking the example. It has
 * them escaped by jsonStrings and joins them with fixed keys in reading order.
 */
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
#include <iterator>

namespace {

// The values as JSON strings, escaped as QJsonDocument escapes them: one document for all of
// them, cut at the commas between its strings (a string holds no bare quote).
QStringList jsonStrings(const QStringList &values)
{
    // All values go into one array, so that QJsonDocument does every bit of escaping.
    QJsonArray array;
    for (const QString &v : values)
        array.append(v);
    const QString doc = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    QStringList out;
    int start = -1;
    // Starts inside "[" and stops before "]". A backslash skips the next character, so an escaped
    // quote cannot end a string. For example, ["x","y"] yields "x" and "y", each with its quotes.
    for (int i = 1; i < doc.size() - 1; ++i) {
        const QChar c = doc.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('"')) {
            if (start < 0) {
                start = i;
            } else {
                out << doc.mid(start, i - start + 1);
                start = -1;
            }
        }
    }
    return out;
}

} // namespace

QString rowJson(const Query &q)
{
    static const char *const keys[] = {"\"name\":", "\"unit\":", "\"category\":", "\"description\":",
                                       "\"example\":", "\"dt\":"};
    const QStringList values = jsonStrings({
        Tmylib::myDecrypt(q.field(QStringLiteral("funname")), 0),
        q.field(QStringLiteral("useunit")),
        q.field(QStringLiteral("lb")),
        q.field(QStringLiteral("fundem")),
        lexorin::unpackBody(q.blob(QStringLiteral("example"))),
        q.field(QStringLiteral("dt")),
    });
    QString out = QStringLiteral("{");
    // Bounded by both lists, so a short values list never reads past its end.
    for (int i = 0; i < values.size() && i < int(std::size(keys)); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += QLatin1String(keys[i]) + values.at(i);
    }
    return out + QLatin1Char('}');
}

bool openLibrary(Connection &conn, const QString &path, QString &error)
{
    // The return value only reports this file test.
    if (!QFileInfo(path).isFile()) {
        error = path + QStringLiteral(": no such library file");
        return false;
    }
    conn.setFile(path, Settings::libraryPassword(), true);
    return true;
}
