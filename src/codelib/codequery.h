#pragma once
#include <QString>
#include <QVariant>
#include <QVector>

class Query;
class Tdm;

// The code library's statements on the user database: categories (mytree) and articles (mydoc).
// Every value is bound; the category table's name comes only from the program itself.
namespace codequery {

// One row of the article list: the title, the date text of indate ("" when it is no date) and
// the id in decimal.
struct DocRow {
    QString title;
    QString date;
    QString id;
};

// One category: its id and name.
struct TreeRow {
    int id = 0;
    QString title;
};

// "yyyy-mm-dd hh:mm:ss" of a stored indate, or "" when it cannot be read as a date.
QString dateText(const QVariant &indate);
// The local time now, as indate is written.
QString nowText();

// Articles of a category (lb compares as text, the category number in decimal).
int countDocs(Query &q, const QString &lb);
// Page `page` of `pageSize` rows of the category in ascending id; the last page of `pageCount`
// holds only what is left of `total`.
QVector<DocRow> pageDocs(Query &q, const QString &lb, int pageSize, int total, int pageCount, int page);
QVector<DocRow> categoryDocs(Query &q, const QString &lb);
QVector<DocRow> allDocs(Query &q);
// Titles containing the keyword (LIKE, the keyword between "%").
QVector<DocRow> searchTitles(Query &q, const QString &keyword);

// The article with that id: false when there is none. A body that does not inflate reads empty.
bool readDoc(Query &q, const QString &id, QString &title, QString &body);
// Writes a new article (title and body are stored trimmed); returns its id.
qint64 addDoc(Query &q, const QString &title, const QString &lb, const QString &body);
// Rewrites the article; an empty lb keeps its category. False when there is no such article.
bool changeDoc(Query &q, qint64 id, const QString &title, const QString &lb, const QString &body);
void deleteDoc(Query &q, const QString &id);

// Categories whose pid is `pid`, in the order the database gives them.
QVector<TreeRow> childCategories(Query &q, const QString &table, int pid);
void addCategory(Query &q, const QString &table, const QString &title, int pid, int lev);
void renameCategory(Query &q, const QString &table, int id, const QString &title);
void deleteCategory(Query &q, const QString &table, int id);
// The statement that makes a missing category table.
QString createTreeSql(const QString &table);
// Whether the category table exists, creating it when missing; false when that failed.
bool checktable(Tdm &m, const QString &table);

} // namespace codequery
