#pragma once
#include "fixture.h"
#include "storage/db.h"

#include <QString>
#include <QVariant>

class QTreeWidget;
class QTreeWidgetItem;

// A program folder with the shipped user database, and direct access to its code-library tables.
class CodeFolder : public ProgramFolder
{
public:
    CodeFolder();
    Connection db;
    Query q{&db};

    // A category row; returns its id.
    int category(const QString &title, int pid);
    // An article filed under the category; returns its id.
    int article(const QString &title, int lb, const QString &body = QString(),
                const QString &indate = QStringLiteral("2026-12-01 10:00:00"));
    QVariant value(const QString &sql, const QVariantList &params = {});
};

namespace treetest {
// The tree as text: "name[child,child[grandchild]],name".
QString shape(QTreeWidget *tree);
QTreeWidgetItem *find(QTreeWidget *tree, const QString &caption);
// A real mouse click on the node (the tree must be shown).
void click(QTreeWidget *tree, QTreeWidgetItem *node);
} // namespace treetest
