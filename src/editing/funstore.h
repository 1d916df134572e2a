#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

class Query;

// Where the functions and categories of one library live, and the writes the editing windows
// make there. Both kinds of library share this code: an installed library (an encrypted file in
// syslib/, names stored enciphered, with a unit column) and a user library (tables userlb<N> /
// userfun<N> of the user database, plain names, no unit).
//
// Every value goes into a statement as a bound parameter. Each change runs in one transaction:
// when a statement fails the library is left as it was and the engine's error (DbError) goes
// to the caller. Operations returning bool give false when an installed library cannot be
// opened; the caller tells the user (missingMessage()).
struct FunTables {
    enum Kind { Installed = 1, User = 2 }; // the windows' mytype / libtype

    Kind kind = Installed;
    QString pubconn; // base name of the installed library file
    QString lbname;  // category table
    QString libname; // function table

    // From a window's mytype / libtype (2 the user database, anything else an installed library).
    static FunTables make(int type, const QString &pubconn, const QString &lbname, const QString &libname);

    bool encipheredNames() const { return kind == Installed; }
    bool hasUnit() const { return kind == Installed; }
    // How a plain name is compared with and stored in funname.
    QString storedName(const QString &name) const;
    QString missingMessage() const;
    // Points the kind's data module at the library and hands back its shared query; nullptr
    // when an installed library cannot be opened.
    Query *open() const;
};

struct FunRecordEdit {
    QString name;        // plain, as typed (stored trimmed)
    QString unit;        // ignored by libraries without a unit column
    QString category;
    QString description;
    QString example;
};

namespace funstore {

enum class Outcome { Missing, Done, Exists, NotFound, InUse };

// The `title` of every category row, in table order, untrimmed.
bool readTitles(const FunTables &t, QStringList &titles);
// The first row stored under the name; found false when there is none.
bool readFunction(const FunTables &t, const QString &name, FunRecordEdit &rec, bool &found);
// Adds a function unless one of that name exists (Exists).
Outcome addFunction(const FunTables &t, const FunRecordEdit &rec);
// Rewrites the first row of that name (NotFound when there is none).
Outcome changeFunction(const FunTables &t, const FunRecordEdit &rec);
// Removes the first row of that name, the one the detail view shows (NotFound when none).
Outcome deleteFunction(const FunTables &t, const QString &name);

struct CategoryCount {
    QString title;   // as stored
    QString count;   // empty for a blank title
};
bool readCategoryCounts(const FunTables &t, QVector<CategoryCount> &rows);
// Renames the category and moves its functions with it. Exists when another category already
// has the new title (compared as the engine compares), NotFound when no category has the old one.
Outcome renameCategory(const FunTables &t, const QString &oldTitle, const QString &newTitle);
// InUse (nothing deleted) while functions are filed under the title.
Outcome deleteCategory(const FunTables &t, const QString &title);
Outcome addCategory(const FunTables &t, const QString &title);

} // namespace funstore
