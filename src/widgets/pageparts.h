#pragma once
#include <QString>

class QComboBox;
class QGroupBox;
class QLineEdit;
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

} // namespace pageparts
