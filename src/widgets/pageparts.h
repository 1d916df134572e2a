#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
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
// A titled box holding a search field and its "查找" button.
QGroupBox *searchBox(const QString &title, QLineEdit *&edit, QPushButton *&button, QWidget *parent);
// The tab control of a side column, tabs at the bottom: its tabs stay whole and readable at the
// column's default width (no scroll arrows, no cut captions).
QTabWidget *sideTabs(QWidget *parent);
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

} // namespace pageparts
