/*
 * Loads a JSON library source into LibContent. The source is a single file or every *.json in a
 * folder, in name order. Each file's language, categories and functions are checked for type
 * before use. Titles and functions from all files accumulate in one LibContent. Recorded output is
 * appended to each example as a comment in the file's language. Last comes the check that every
 * function's category is listed somewhere.
 */
#include "tools/libsource.h"
#include "util/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

// An array is joined with newlines. Any non-string scalar or a missing value gives an empty text.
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

// The recorded output goes under the example as a comment in the file's language. When the output
// itself holds something that would end the block comment, or open a nested one (which Free Pascal
// nests and gcc -Wcomment rejects), every output line becomes a line comment instead; PHP leaves a
// line comment at "?>", so that pair is split there.
static QString withOutput(const QString &example, QString output, const QString &language)
{
    // Trailing newlines are dropped so the comment ends tightly. Blank output, or a blank example,
    // leaves the example unchanged.
    while (output.endsWith(QLatin1Char('\n')))
        output.chop(1);
    if (output.trimmed().isEmpty() || example.trimmed().isEmpty())
        return example;
    const bool pascal = language == QLatin1String("pascal");
    const QString open = pascal ? QStringLiteral("{") : QStringLiteral("/*");
    const QString close = pascal ? QStringLiteral("}") : QStringLiteral("*/");
    QStringList block;
    if (!output.contains(close) && !output.contains(open)) {
        block << (pascal ? QStringLiteral("{ 输出：") : QStringLiteral("/* 输出：")) << output << close;
    } else {
        block << QStringLiteral("// 输出：");
        for (QString l : output.split(QLatin1Char('\n'))) {
            if (language == QLatin1String("php"))
                l.replace(QStringLiteral("?>"), QStringLiteral("? >"));
            block << QStringLiteral("// ") + l;
        }
    }
    return example + QStringLiteral("\n\n") + block.join(QLatin1Char('\n'));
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
    const QJsonValue lang = root.value(QStringLiteral("language"));
    // A missing language means pascal. A non-string value becomes an empty text and fails the list
    // check below.
    const QString language = lang.isUndefined() ? QStringLiteral("pascal") : lang.toString();
    if (!QStringList{QStringLiteral("pascal"), QStringLiteral("c"), QStringLiteral("java"), QStringLiteral("php")}
             .contains(language)) {
        error = file + QStringLiteral(": unknown language \"") + language + QLatin1Char('"');
        return false;
    }
    // Every value has the type it must have; a wrong one is an error, never an empty field.
    const QJsonValue cats = root.value(QStringLiteral("categories"));
    const QJsonValue funs = root.value(QStringLiteral("functions"));
    // Missing keys are allowed: toArray on an undefined value gives an empty array, so the loops
    // below do nothing.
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
        // Repeated titles are kept once, across files too, since out accumulates.
        if (!out.categories.contains(t))
            out.categories << t;
    }
    // Counted from 1 so error messages match how people number functions.
    int index = 0;
    for (const QJsonValue &v : funs.toArray()) {
        ++index;
        if (!v.isObject()) {
            error = file + QStringLiteral(": function %1 is not an object").arg(index);
            return false;
        }
        const QJsonObject o = v.toObject();
        // All seven fields are type-checked before any is read. Only example and output may also
        // be arrays of texts.
        for (const char *field : {"name", "unit", "category", "description", "dt", "example", "output"}) {
            const QJsonValue f = o.value(QLatin1String(field));
            const bool lines = qstrcmp(field, "example") == 0 || qstrcmp(field, "output") == 0;
            bool ok = f.isUndefined() || f.isString();
            if (!ok && lines && f.isArray()) {
                ok = true;
                for (const QJsonValue &line : f.toArray())
                    ok = ok && line.isString();
            }
            if (!ok) {
                error = file + QStringLiteral(": function %1: \"%2\" must be a text%3")
                                   .arg(index)
                                   .arg(QLatin1String(field))
                                   .arg(lines ? QStringLiteral(" or an array of texts") : QString());
                return false;
            }
        }
        FunRecord r;
        r.name = lexorin::trimText(o.value(QStringLiteral("name")).toString());
        r.unit = lexorin::trimText(o.value(QStringLiteral("unit")).toString());
        r.category = lexorin::trimText(o.value(QStringLiteral("category")).toString());
        r.description = lexorin::trimText(o.value(QStringLiteral("description")).toString());
        r.example = withOutput(textOrLines(o.value(QStringLiteral("example"))),
                               textOrLines(o.value(QStringLiteral("output"))), language);
        // Unlike the other fields, dt is stored untrimmed.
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
    // out is cleared, so nothing from an earlier call survives. On failure it keeps whatever
    // loaded before the error.
    out = LibContent();
    QFileInfo fi(source);
    QStringList files;
    if (fi.isDir()) {
        const QDir d(source);
        // Sorted by name, so the order of functions in the built library does not depend on
        // directory order.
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
    // This runs after all files load, so a function may use a category listed in another file. An
    // empty category is allowed.
    for (const FunRecord &r : out.functions)
        if (!r.category.isEmpty() && !out.categories.contains(r.category)) {
            error = r.name + QStringLiteral(": category \"") + r.category + QStringLiteral("\" is not listed");
            return false;
        }
    return true;
}
