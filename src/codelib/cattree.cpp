/*
 * Builds a QTreeWidget of categories from a table whose rows carry an id, a title and a parent id,
 * and picks each node's icon. Every node keeps a TNodeData in Qt::UserRole, and level and
 * nodeIndex read it back. initree clears the tree and adds the fixed top node (id 0) and the main
 * categories (pid -1) as top-level items. It then recurses depth first below each top-level item,
 * sharing one set of seen ids so no category is added twice, and finally sets the icons.
 */
#include "codelib/cattree.h"
#include "codelib/codequery.h"
#include "storage/db.h"

#include <QApplication>
#include <QSet>
#include <QStyle>
#include <QTreeWidget>

namespace cattree {

int level(const QTreeWidgetItem *node)
{
    int n = 0;
    // Counts ancestors, so every top-level item (the top node and each main category) is 0, and a
    // null node is 0 as well.
    for (const QTreeWidgetItem *p = node ? node->parent() : nullptr; p; p = p->parent())
        ++n;
    return n;
}

TNodeData nodeData(const QTreeWidgetItem *node)
{
    // A null node, or an item without stored data, gives a default TNodeData whose index is 0.
    return node ? node->data(0, Qt::UserRole).value<TNodeData>() : TNodeData();
}

int nodeIndex(const QTreeWidgetItem *node)
{
    return nodeData(node).index;
}

static void attach(QTreeWidgetItem *item, const QString &caption, int index)
{
    item->setText(0, caption);
    TNodeData d;
    d.index = index;
    d.Caption = caption;
    // The caption is kept twice, as the visible text and inside the item data.
    item->setData(0, Qt::UserRole, QVariant::fromValue(d));
}

void AddmainTree(QTreeWidget *tree, Query &q, const QString &table)
{
    // These rows are not checked against ids already in the tree, so calling this on a filled tree
    // adds the main categories again.
    for (const codequery::TreeRow &r : codequery::childCategories(q, table, -1))
        attach(new QTreeWidgetItem(tree), r.title, r.id);
}

static void addChildren(QTreeWidgetItem *node, Query &q, const QString &table, QSet<int> &seen)
{
    for (const codequery::TreeRow &r : codequery::childCategories(q, table, nodeIndex(node))) {
        // Stops pid loops and repeats: a row whose id is already shown anywhere in the tree is
        // skipped along with its whole subtree.
        if (seen.contains(r.id))
            continue;
        seen.insert(r.id);
        auto *child = new QTreeWidgetItem(node);
        attach(child, r.title, r.id);
        addChildren(child, q, table, seen);
    }
}

static QSet<int> idsIn(QTreeWidget *tree)
{
    QSet<int> ids;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        ids.insert(nodeIndex(*it));
    return ids;
}

void AddTree(QTreeWidgetItem *node, Query &q, const QString &table)
{
    // In a widget, every id already shown seeds the set, so calling this again on an expanded node
    // adds nothing that is already there. A detached node seeds only its own id.
    QSet<int> seen = node->treeWidget() ? idsIn(node->treeWidget()) : QSet<int>{nodeIndex(node)};
    addChildren(node, q, table, seen);
}

void initree(QTreeWidget *tree, Query &q, const QString &topCaption, const QString &table, Icons icons)
{
    tree->clear();
    attach(new QTreeWidgetItem(tree), topCaption, 0);
    AddmainTree(tree, q, table);
    QSet<int> seen = idsIn(tree);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        addChildren(tree->topLevelItem(i), q, table, seen);
    setIcons(tree, icons);
}

static QIcon styleIcon(QStyle::StandardPixmap normal, QStyle::StandardPixmap selected)
{
    QStyle *st = QApplication::style();
    QIcon icon;
    // Both a 16 and a 32 pixel version are added so the icon scales with the view.
    for (const QSize &size : {QSize(16, 16), QSize(32, 32)}) {
        icon.addPixmap(st->standardIcon(normal).pixmap(size), QIcon::Normal);
        icon.addPixmap(st->standardIcon(selected).pixmap(size), QIcon::Selected);
    }
    return icon;
}

// The four pictures of the trees: 0 top level, 1 a category with children, 2 a leaf (3 when
// selected).
static QIcon picture(int n, int selected)
{
    static const QStyle::StandardPixmap map[] = {QStyle::SP_DirHomeIcon, QStyle::SP_DirOpenIcon,
                                                 QStyle::SP_FileIcon, QStyle::SP_FileDialogContentsView};
    // The selected argument picks the picture that the item shows while it is selected.
    return styleIcon(map[n], map[selected]);
}

void setIcons(QTreeWidget *tree, Icons icons)
{
    const QIcon top = picture(0, 0);
    // On the page, an inner node keeps picture 1 when selected. In maintenance, a selected inner
    // node shows the leaf picture 2.
    const QIcon inner = icons == Icons::Page ? picture(1, 1) : picture(1, 2);
    const QIcon leaf = picture(2, 3);
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem *n = *it;
        // Top-level items get the top icon. In maintenance every deeper node gets the inner icon,
        // even when it has no children.
        if (level(n) == 0)
            n->setIcon(0, top);
        else if (icons == Icons::Maintenance || n->childCount() > 0)
            n->setIcon(0, inner);
        else
            n->setIcon(0, leaf);
    }
}

void setExpandedIcon(QTreeWidgetItem *node)
{
    if (node)
        node->setIcon(0, picture(1, 1));
}

} // namespace cattree
