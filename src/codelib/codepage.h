#pragma once
#include <QWidget>

class LinkLabel;
class MainState;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The code-library page (page 3 of the main window): the category tree and title search on the
// left, the article list with paging and the article editor on the right. Controls are public
// members under their own names; the handlers keep the names the program calls them by.
class TCodePage : public QWidget
{
    Q_OBJECT
public:
    explicit TCodePage(MainState *state, QWidget *parent = nullptr);

    MainState *const state;

    QSplitter *splitter;
    QWidget *leftPanel;          // 215 wide, resizable
    LinkLabel *Label9;           // "分类设置"
    QTreeWidget *rv1;            // categories
    QGroupBox *searchGroup;      // "请输入要查找的关键字"
    QLineEdit *Edit9;
    QPushButton *SpeedButton14;  // "查找"

    QTabWidget *wpc2;            // "列表" and "新建文章"
    // "列表"
    QTableWidget *ag1;           // "序号", "文章标题", "最后修改日期", "ID号" (hidden)
    QPushButton *SpeedButton16;  // "新增文档"
    QPushButton *sb17;           // "编辑选定文档"
    QPushButton *SpeedButton15;  // "删除选中行文档"
    QPushButton *SpeedButton18;  // "列出全部文档"
    QWidget *Panel16;            // the bar below the grid
    QCheckBox *CheckBox1;        // "显示访类别全部结果"
    QWidget *pnl;                // the paging buttons
    QPushButton *btnFirst;
    QPushButton *btnPrior;
    QPushButton *btnNext;
    QPushButton *btnLast;
    QLineEdit *edtPageNO;
    QLabel *tip;                 // "共  页"
    QLabel *Label12;             // "共有记录数："
    // "新建文章"
    QGroupBox *titleGroup;       // "请输入文章标题："
    QLineEdit *Edit10;
    QPlainTextEdit *rd1;
    QPushButton *sb19;           // "保存当前文章" / "确定修改"
    QPushButton *SpeedButton20;  // "返回文章列表"

public slots:
    void initree();
    void AddmainTree();
    void AddTree(QTreeWidgetItem *node);
    void rv1Click();
    void rv1Expanded(QTreeWidgetItem *node);
    void Label9Click();
    int getcount(int lb);
    int findlist(int lb, int pageSize, int total, int pageCount, int page);
    void listalldoc();
    void listalldoclb(int lb);
    void btnFirstClick();
    void btnPriorClick();
    void btnNextClick();
    void btnLastClick();
    void edtPageNOKeyDown();
    void CheckBox1Click();
    void SpeedButton14Click();
    void SpeedButton18Click();
    void SpeedButton16Click();
    void sb17Click();
    void ag1DblClick();
    void sb19Click();
    void SpeedButton20Click();
    void SpeedButton15Click();

public:
    // Whether the user may leave the article editor: true when it is closed or holds nothing
    // unsaved; otherwise asks whether to save first (Yes saves, No drops the changes, Cancel
    // stays). The frame asks this before it switches pages or closes.
    bool canLeave();
    // Opens the article with that id in the editor, as "编辑选定文档" does; asks the save question
    // first when the editor holds unsaved text.
    void showArticle(qint64 id);
    // Whether the editor page is open, and whether it holds changes not yet saved.
    bool editorOpen() const;
    bool editorModified() const;

    // The page size of the article list.
    static constexpr int kPageSize = 25;

private:
    enum class Listing { None, Category, All, Search };

    QTreeWidgetItem *selectedNode() const;
    void listCategory(const QString &key);
    void emptyGrid();
    template <class Rows> void fillRows(const Rows &rows);
    void showPage();
    bool pagingUnavailable();
    void openEditor(bool change);
    void editArticle(const QString &id);
    void closeEditor();
    void markSaved();
    void relist();
    bool saveArticle();
    QString selectedId() const;

    Listing listing_ = Listing::None;
    QString listedKey_;       // the category last listed
    QString searchedKey_;     // the keyword last searched
    QString savedTitle_;      // what the editor held when it was opened or last saved
    QString savedBody_;
};
