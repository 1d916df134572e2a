#include "widgets/browsetree.h"

#include "util/text.h"
#include "widgets/resultlist.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>

BrowseTree::BrowseTree(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setIndentation(20);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The column is as wide as its longest visible label; a wider one than the view scrolls.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
    // Every node is one line of the same font: the view places rows by multiplying instead of
    // asking each of a library's 100,000 names its height when a node is scrolled to.
    setUniformRowHeights(true);
}

BrowseTree::~BrowseTree()
{
    qDeleteAll(removed_);
}

void BrowseTree::clearNodes()
{
    selectionModel()->clear();
    const QList<QTreeWidgetItem *> taken = invisibleRootItem()->takeChildren();
    if (taken.isEmpty())
        return;
    if (removed_.isEmpty())
        QTimer::singleShot(0, this, [this] {
            qDeleteAll(removed_);
            removed_.clear();
        });
    removed_ += taken;
}

void BrowseTree::keyPressEvent(QKeyEvent *e)
{
    if (keyBrowsed(this, e, [&] { QTreeWidget::keyPressEvent(e); }))
        emit keyboardCurrent();
}

QTreeWidgetItem *BrowseTree::revealCaption(const QString &text)
{
    const QString wanted = lexorin::asciiUpper(lexorin::trimText(text));
    if (wanted.isEmpty())
        return nullptr;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        QTreeWidgetItem *root = topLevelItem(r);
        QList<QTreeWidgetItem *> nodes{root};
        for (int c = 0; c < root->childCount(); ++c)
            nodes << root->child(c);
        for (QTreeWidgetItem *node : qAsConst(nodes)) {
            if (lexorin::asciiUpper(lexorin::trimText(node->text(0))) != wanted)
                continue;
            node->setExpanded(true);
            if (node->parent())
                node->parent()->setExpanded(true);
            setCurrentItem(node);
            scrollToItem(node);
            return node;
        }
    }
    return nullptr;
}
