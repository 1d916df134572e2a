/*
 * Helpers for the code-library tests. CodeFolder is a program folder with a user database, on
 * which its connection db and query q add categories and articles and read single values back. The
 * treetest functions turn a QTreeWidget into a text shape, find a node by its caption and click it
 * with the mouse.
 */
#include "codefixture.h"
#include "util/body.h"

#include <QTest>
#include <QTreeWidget>

CodeFolder::CodeFolder()
{
    // The user database is added first, so syslib/userlib.lib exists when db opens it.
    addUserDb();
    db.setFile(file(QStringLiteral("syslib/userlib.lib")), QString(), false);
    // The fixture's own rows need not reach the disk before the next one.
    q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
}

int CodeFolder::category(const QString &title, int pid)
{
    // A category row with subtitle and dahao set to 'nil' and lev 0; the new row id is returned.
    q.exec(QStringLiteral("insert into mytree(mtitle,subtitle,dahao,pid,lev) values(?,'nil','nil',?,0)"), {title, pid});
    return int(q.lastInsertId());
}

int CodeFolder::article(const QString &title, int lb, const QString &body, const QString &indate)
{
    // lb is stored as text and the body packed by lexorin::packBody; the new row id is returned.
    q.exec(QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)"),
           {title, QString::number(lb), indate, lexorin::packBody(body)});
    return int(q.lastInsertId());
}

QVariant CodeFolder::value(const QString &sql, const QVariantList &params)
{
    q.open(sql, params);
    // The first column of the first row, or an empty QVariant when there is no row; q is closed so
    // it can be used again.
    const QVariant v = q.eof() ? QVariant() : q.at(0);
    q.close();
    return v;
}

namespace treetest {

// Leaves give their text alone; a node A with children B and C, where C has child D, gives
// "A[B,C[D]]".
static QString shapeOf(QTreeWidgetItem *n)
{
    QString s = n->text(0);
    if (n->childCount() > 0) {
        QStringList kids;
        for (int i = 0; i < n->childCount(); ++i)
            kids << shapeOf(n->child(i));
        s += QLatin1Char('[') + kids.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return s;
}

QString shape(QTreeWidget *tree)
{
    QStringList tops;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tops << shapeOf(tree->topLevelItem(i));
    return tops.join(QLatin1Char(','));
}

QTreeWidgetItem *find(QTreeWidget *tree, const QString &caption)
{
    // MatchRecursive searches every level; the first match is taken, null when none.
    const auto found = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

void click(QTreeWidget *tree, QTreeWidgetItem *node)
{
    QVERIFY(node);
    // Expanding everything and scrolling to the node puts its rectangle inside the viewport, so
    // the click lands on it.
    tree->expandAll();
    tree->scrollToItem(node);
    const QRect r = tree->visualItemRect(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

} // namespace treetest
