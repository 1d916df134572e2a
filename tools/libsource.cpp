#include "tools/libsource.h"
#include "util/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

static QString textOrLines(const QJsonValue &v)
{
    if (v.isArray()) {
        QStringList lines;
        for (const QJsonValue &l : v.toArray())
            lines << l.toString();
        return lines.join(QLatin1Char('\n'));
    }
    return v.toString();
}

static bool loadFile(const QString &file, LibContent &out, QString &error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        error = file + QStringLiteral(": cannot read: ") + f.errorString();
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        error = file + QStringLiteral(": not a library source: ")
                + (pe.error != QJsonParseError::NoError ? pe.errorString() + QStringLiteral(" at offset ")
                                                              + QString::number(pe.offset)
                                                        : QStringLiteral("expected a JSON object"));
        return false;
    }
    const QJsonObject root = doc.object();
    // Every value has the type it must have; a wrong one is an error, never an empty field.
    const QJsonValue cats = root.value(QStringLiteral("categories"));
    const QJsonValue funs = root.value(QStringLiteral("functions"));
    if (!cats.isUndefined() && !cats.isArray()) {
        error = file + QStringLiteral(": \"categories\" must be an array of texts");
        return false;
    }
    if (!funs.isUndefined() && !funs.isArray()) {
        error = file + QStringLiteral(": \"functions\" must be an array of objects");
        return false;
    }
    for (const QJsonValue &c : cats.toArray()) {
        if (!c.isString()) {
            error = file + QStringLiteral(": a category title is not a text");
            return false;
        }
        const QString t = lexorin::trimText(c.toString());
        if (t.isEmpty()) {
            error = file + QStringLiteral(": a category title is empty");
            return false;
        }
        if (!out.categories.contains(t))
            out.categories << t;
    }
    int index = 0;
    for (const QJsonValue &v : funs.toArray()) {
        ++index;
        if (!v.isObject()) {
            error = file + QStringLiteral(": function %1 is not an object").arg(index);
            return false;
        }
        const QJsonObject o = v.toObject();
        for (const char *field : {"name", "unit", "category", "description", "dt", "example"}) {
            const QJsonValue f = o.value(QLatin1String(field));
            bool ok = f.isUndefined() || f.isString();
            if (!ok && qstrcmp(field, "example") == 0 && f.isArray()) {
                ok = true;
                for (const QJsonValue &line : f.toArray())
                    ok = ok && line.isString();
            }
            if (!ok) {
                error = file + QStringLiteral(": function %1: \"%2\" must be a text%3")
                                   .arg(index)
                                   .arg(QLatin1String(field))
                                   .arg(qstrcmp(field, "example") == 0 ? QStringLiteral(" or an array of texts")
                                                                       : QString());
                return false;
            }
        }
        FunRecord r;
        r.name = lexorin::trimText(o.value(QStringLiteral("name")).toString());
        r.unit = lexorin::trimText(o.value(QStringLiteral("unit")).toString());
        r.category = lexorin::trimText(o.value(QStringLiteral("category")).toString());
        r.description = lexorin::trimText(o.value(QStringLiteral("description")).toString());
        r.example = textOrLines(o.value(QStringLiteral("example")));
        r.dt = o.value(QStringLiteral("dt")).toString();
        if (r.name.isEmpty()) {
            error = file + QStringLiteral(": a function has no name");
            return false;
        }
        if (r.name.endsWith(QChar(0))) {
            error = file + QStringLiteral(": ") + r.name + QStringLiteral(": a name cannot end in a NUL character");
            return false;
        }
        out.functions << r;
    }
    return true;
}

bool loadLibrarySource(const QString &source, LibContent &out, QString &error)
{
    out = LibContent();
    QFileInfo fi(source);
    QStringList files;
    if (fi.isDir()) {
        const QDir d(source);
        for (const QString &n : d.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name))
            files << d.filePath(n);
        if (files.isEmpty()) {
            error = source + QStringLiteral(": no *.json files");
            return false;
        }
    } else if (fi.isFile()) {
        files << source;
    } else {
        error = source + QStringLiteral(": no such file or folder");
        return false;
    }
    for (const QString &f : files)
        if (!loadFile(f, out, error))
            return false;
    for (const FunRecord &r : out.functions)
        if (!out.categories.contains(r.category)) {
            error = r.name + QStringLiteral(": category \"") + r.category + QStringLiteral("\" is not listed");
            return false;
        }
    return true;
}
