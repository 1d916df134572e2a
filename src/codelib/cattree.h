#pragma once
#include <QMetaType>
#include <QString>

class Query;
class QTreeWidget;
class QTreeWidgetItem;

// What each category node carries: the category's id (0 for the fixed top node), its name and a
// level field that stays 0. The node owns it (item data), so it goes when the node goes.
struct TNodeData {
    int index = 0;
    QString Caption;
    int lev = 0;
};
Q_DECLARE_METATYPE(TNodeData)

// The category tree of the code library, built the same way on the page and in the
// maintenance window: the fixed top node, the main categories (pid -1) after it, and below every
// node the categories whose pid is its id.
namespace cattree {

enum class Icons { Page, Maintenance };

// Depth of a node: 0 for the top node and the main categories.
int level(const QTreeWidgetItem *node);
TNodeData nodeData(const QTreeWidgetItem *node);
// The node's category id, 0 for none.
int nodeIndex(const QTreeWidgetItem *node);

// Clears the tree and fills it from `table`; throws DbError.
void initree(QTreeWidget *tree, Query &q, const QString &topCaption, const QString &table, Icons icons);
// The main categories as level-0 nodes.
void AddmainTree(QTreeWidget *tree, Query &q, const QString &table);
// The node's children and, depth first, theirs. A category met twice (a pid loop in the table)
// is not followed again.
void AddTree(QTreeWidgetItem *node, Query &q, const QString &table);
// The icons of the page's tree (expanded nodes and nodes with children 1, leaves 2) or of the
// maintenance window's.
void setIcons(QTreeWidget *tree, Icons icons);
// The page tree's expanded node.
void setExpandedIcon(QTreeWidgetItem *node);

} // namespace cattree
