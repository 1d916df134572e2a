#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QTableWidget;
class QTreeWidget;
class BrowseTree;
class QPushButton;
class QSplitter;
class QTabWidget;
class QVBoxLayout;
class QWidget;

// Pieces the data pages are laid out from.
namespace pageparts {

// A horizontal splitter filling `page` edge to edge.
QSplitter *splitPage(QWidget *page);
// A new side column in the splitter; `panel` receives the column widget.
QVBoxLayout *sideColumn(QSplitter *splitter, QWidget *&panel);
// A button at the end of `edit` that empties it, shown while the field holds text. Unlike the
// field's own clear button it does not fade in: that fade is an animation with no owner, left
// behind when the field is destroyed before the fade ends.
void clearButton(QLineEdit *edit);
// A titled box holding a search field and its "查找" button.
QGroupBox *searchBox(const QString &title, QLineEdit *&edit, QPushButton *&button, QWidget *parent);
// The tab control of a side column, tabs at the bottom: its tabs stay whole and readable at the
// column's default width (no scroll arrows, no cut captions).
QTabWidget *sideTabs(QWidget *parent);
// Switching to tab i of a side column's tabs puts the cursor in boxes[i], that tab's search box.
void focusSearchBoxes(QTabWidget *pc, const QList<QWidget *> &boxes);
// A tab of `pc` with a vertical layout.
QWidget *tabPage(QTabWidget *pc, const QString &caption);
// Selects the first item whose trimmed text equals the trimmed title; a blank title, or one no
// item carries, leaves the selection as it was.
void selectTitle(QComboBox *box, const QString &title);

// A keyword search of a function page: a blank keyword or one of a single character is refused
// with its message; otherwise the list is emptied, `clear` empties the detail, and the list is
// filled with what `search` finds ("没有找到任何类似函数" when nothing). `search` gives false
// when the library cannot be opened, having told the user. Engine errors end in the error box.
void keywordSearch(QLineEdit *edit, QListWidget *list, const std::function<void()> &clear,
                   const std::function<bool(const QString &keyword, QStringList &names)> &search);

// A click on the tree's current node (or a move to it with the keys): nothing without a node;
// otherwise `clear` empties the detail, and for a name node with a label that is not blank the
// label goes to the clipboard when `copyName`, then to `show`.
void showTreeNode(BrowseTree *tree, bool copyName, const std::function<void()> &clear,
                  const std::function<void(const QString &name)> &show);
// The names in the rename box, trimmed; false, after telling the user, when no name is chosen
// or the new one is blank.
bool renameNames(QLineEdit *oldField, QLineEdit *newField, QString &oldName, QString &newName);
// The exact-name search over a browse tree: nothing for a blank text; the matching node revealed
// and `show` run; "找不到该函数资料" when no label matches.
void exactSearch(BrowseTree *tree, const QString &text, const std::function<void()> &show);
// The trimmed text of the field showing the function's name; empty, after telling the user
// "您还没有选定任何函数哦", when no function is shown.
QString shownName(QLineEdit *nameField);
// The category tree: one root a title (trimmed), holding its members in order.
void addCategoryRoots(QTreeWidget *tree, const QStringList &titles, const QVector<QStringList> &members);
// A click in a result list: the text of its current item to `show`, unless none is current or
// the text is blank.
void showListItem(QListWidget *list, const std::function<void(const QString &name)> &show);

// The list grid of the maintenance windows: whole rows chosen one at a time, never edited in
// place, a narrow number column 0 and a stretching column 1.
QTableWidget *rowGrid(int rows, int columns, QWidget *parent);
// The box "类别改名": the name chosen, the new name and the button "确定修改".
QGroupBox *renameBox(QLineEdit *&oldName, QLineEdit *&newName, QPushButton *&button, QWidget *parent);

} // namespace pageparts
