#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

// Export and import of the user's own libraries as JSON: a user library as a library source
// that `lexorin-lib build` accepts, the code library (categories and articles) as one file.
// Both are UTF-8 with a stable order (rows as stored, keys sorted) so that two exports diff
// line by line. An import runs in one transaction: one that fails part way changes nothing.
// QtCore only; errors are userdata::Failure (or DbError from the engine).
namespace userdata {

// What to do with an imported function or article whose name is already taken in the same
// place (compared as the engine compares: ASCII letters without case).
enum class OnConflict {
    Cancel,  // import nothing
    Both,    // keep both, the new one named with "（导入）" appended
    Replace, // the new one replaces the old
    Skip,    // keep the old, drop the new
};
// Asked once per import, with the number of clashes, only when there are any.
using ConflictQuestion = std::function<OnConflict(int clashes)>;
// The suffix that keeps an imported name apart.
QString importedSuffix();

struct ImportResult {
    int added = 0;      // new rows, renamed ones included
    int renamed = 0;    // of them, named with the suffix
    int replaced = 0;
    int skipped = 0;
    int categories = 0; // new categories
};

// The titles of the user libraries (rows of myfun), library N being the Nth.
QStringList userLibraryTitles(const QString &userDb);

// Library N (1-based) of the user database as library source JSON.
QByteArray userLibraryJson(const QString &userDb, int n);
void exportUserLibrary(const QString &userDb, int n, const QString &out);
// Imports a library source JSON file, or a library file (".lib", keyed with `password`), into
// user library N.
ImportResult importUserLibrary(const QString &userDb, int n, const QString &in, const QString &password,
                               const ConflictQuestion &ask);

// The code library's categories (main categories, and those under the fixed top node) with
// their articles, as one JSON document.
QByteArray codeLibraryJson(const QString &userDb);
void exportCodeLibrary(const QString &userDb, const QString &out);
// Imports a code-library JSON file. `category` -1 files everything where it was (main categories
// as main categories, the top node's as the top node's); 0 (the top node) or a category's id
// files it all under that category.
// The code library's categories in tree order (main categories, then those under the top node,
// each followed by its own), as (id, depth, title).
struct CodeCategory {
    int id;
    int depth;
    QString title;
};
QVector<CodeCategory> codeCategories(const QString &userDb);
ImportResult importCodeLibrary(const QString &userDb, const QString &in, int category, const ConflictQuestion &ask);

} // namespace userdata
