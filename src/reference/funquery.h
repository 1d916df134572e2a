#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

class Tsqdm;

// The reads behind the function reference page. Each opens the library `pubconn` through the
// module's shared query, reads what it needs, and closes the query again. Those returning bool
// give false when the library cannot be opened (the caller tells the user); engine errors are
// thrown as DbError.
namespace funquery {

constexpr int letterGroupCount = 27;

// "A开头" ... "Z开头", "其它开头".
QStringList letterRootTexts();
// The group of a name: its first character with a..z folded to A..Z; other initials go to 26.
int letterGroup(const QString &name);
// A root's text with its count appended: "A开头(共3个)".
QString countedRoot(const QString &root, int count);

// Every function of `tabname` by initial letter, trimmed names in row order, blank names left out.
bool readLetterGroups(Tsqdm &m, const QString &pubconn, const QString &tabname, QVector<QStringList> &groups);
// The `title` of every row of the category table, in table order, untrimmed.
bool readTitles(Tsqdm &m, const QString &pubconn, const QString &table, QStringList &titles);
// For each title (compared trimmed, with lb exactly), the trimmed names of its functions in row order.
bool readCategoryMembers(Tsqdm &m, const QString &pubconn, const QString &funtable, const QStringList &titles,
                         QVector<QStringList> &members);
// Names holding `keyword` (ASCII letters compared without case), in row order.
bool searchNames(Tsqdm &m, const QString &pubconn, const QString &funtable, const QString &keyword,
                 QStringList &names);
// Names of the functions whose description is LIKE %keyword% ('%' and '_' act as wildcards).
bool searchDescriptions(Tsqdm &m, const QString &pubconn, const QString &funtable, const QString &keyword,
                        QStringList &names);

// The letter tree, the category tree and the name search work from the names kept in
// storage/keptnames while the file stays the same and the program writes no database. This
// drops what is kept.
void forgetKeptNames();

struct FunctionDetail {
    QString name;
    QString unit;
    QString category;
    QString description;
    QString example;
};
// The first row whose enciphered name equals the trimmed `name` enciphered. found is false when
// there is none.
bool readFunction(Tsqdm &m, const QString &pubconn, const QString &funtable, const QString &name,
                  FunctionDetail &detail, bool &found);

} // namespace funquery
