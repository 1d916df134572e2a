/*
 * Builds benchmark libraries from the JSON sources under data/funlib in the source tree.
 * loadShipped reads each file's categories and function records in file-name order. generateReal
 * recombines those records into n functions with a seeded generator, so the same n and sources
 * give the same library on every run.
 */
#include "reallib.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

Shipped loadShipped()
{
    Shipped s;
    const QDir d(QStringLiteral(LEXORIN_SOURCE_DIR "/data/funlib"));
    for (const QString &f : d.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(d.filePath(f));
        file.open(QIODevice::ReadOnly);
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue &c : o.value(QStringLiteral("categories")).toArray())
            s.categories << c.toString();
        for (const QJsonValue &v : o.value(QStringLiteral("functions")).toArray()) {
            const QJsonObject fo = v.toObject();
            FunRecord r;
            r.name = fo.value(QStringLiteral("name")).toString();
            r.unit = fo.value(QStringLiteral("unit")).toString();
            r.category = fo.value(QStringLiteral("category")).toString();
            r.description = fo.value(QStringLiteral("description")).toString();
            const QJsonValue ex = fo.value(QStringLiteral("example"));
            // An example may be stored as an array of lines; joining them with newlines turns both
            // forms into one string.
            if (ex.isArray()) {
                QStringList lines;
                for (const QJsonValue &l : ex.toArray())
                    lines << l.toString();
                r.example = lines.join(QLatin1Char('\n'));
            } else {
                r.example = ex.toString();
            }
            s.functions << r;
        }
    }
    return s;
}

LibContent generateReal(int n, const Shipped &s)
{
    // The fixed seed makes the sequence of draws, and so the whole library, repeat from run to
    // run.
    QRandomGenerator rng(20261213);
    LibContent c;
    c.categories = s.categories;
    const int m = s.functions.size();
    for (int i = 0; i < n; ++i) {
        const FunRecord &a = s.functions.at(int(rng.bounded(m)));
        FunRecord r;
        // Appending the loop index varies the name, so a record named Trim drawn at i = 7 becomes
        // Trim7.
        r.name = a.name + QString::number(i);
        r.unit = a.unit;
        r.category = a.category;
        r.description = s.functions.at(int(rng.bounded(m))).description;
        r.example = s.functions.at(int(rng.bounded(m))).example;
        r.dt = QStringLiteral("2026-12-01 10:00:00");
        c.functions << r;
    }
    return c;
}

