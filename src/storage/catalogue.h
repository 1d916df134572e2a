#pragma once
#include <QList>
#include <QString>

// The installed-library catalogue mytklib.ini in the program folder.
struct CatalogueEntry {
    QString section;
    QString kmname;   // as written (untrimmed)
    QString mdbname;
    QString daver;
};

namespace Catalogue {

QString path();
bool exists();
// Sections in file order; a section whose kmname is blank is left out.
QList<CatalogueEntry> read();
// Adds a library in a new section: "Item" + (count + 1) when that name is free, otherwise the
// next free number, so nothing catalogued is ever replaced. Returns the section written, or an
// empty text when the catalogue is missing or cannot be written.
QString add(const QString &kmname, const QString &mdbname, const QString &daver);
// What the user is told when the catalogue is missing.
QString missingMessage();

} // namespace Catalogue
