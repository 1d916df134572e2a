#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// Library files as the program ships and reads them: the table layouts and a builder.
struct FunRecord {
    QString name;
    QString unit;
    QString category;
    QString description;
    QString example;
    QString dt;
};

struct LibContent {
    QStringList categories;
    QList<FunRecord> functions;
};

namespace LibFile {

QString createXefun();       // the narrow layout
QString createXefunWide();   // the wide layout
QString createXelb();
QString createDdfield();

// The indexes of a built library: the names (with their categories, so the trees read nothing
// but index pages) and the categories. Extra schema objects: readers that do not know them
// read the file as before.
QString createIndexes();

// Writes a new encrypted library file (an existing file is replaced). Names are enciphered,
// examples packed; `indexed` adds createIndexes(). Throws DbError.
void create(const QString &path, const LibContent &content, bool wide = false, bool indexed = false);
// True when the file opens with the library password, passes the engine's quick integrity check
// and holds the tables and columns a library has; otherwise false with the reason in `why`.
bool isLibrary(const QString &path, QString *why = nullptr);
// The current local time as stored in dt.
QString nowText();

} // namespace LibFile
