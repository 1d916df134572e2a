#pragma once
#include "editing/funstore.h"

#include <QDialog>

class LinkLabel;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QToolButton;

// What sets one function editor apart from its twin: the fields it shows and its captions.
struct FunEditorLayout {
    bool unitField = true;     // "需要引用的单元：" with Edit4
    bool categoryLink = true;  // the link "类别设置" beside the category box
    QString exampleTitle;      // title of the example group
    QString statusTitle;       // first status panel
    bool resizable = false;
};

// The machinery both function editors share: the window (tool bar, name, category, description
// and example fields, status bar), the save with its checks and messages, loading a function for
// changing, and the new-function command. A window built on it supplies its tables (which
// library, which engine) and its display name, and keeps the names of its own operations.
class TFunEditor : public QDialog
{
    Q_OBJECT
public:
    TFunEditor(const FunEditorLayout &layout, QWidget *parent);

    int whatdo = 1;   // 1 add, 2 change
    int libtype = 1;  // 1 installed library, 2 user database
    QString lbname;   // category table
    QString libname;  // function table

    QToolBar *toolBar;
    QToolButton *tb1;          // "新增函数"
    QToolButton *ToolButton2;  // "保存当前信息"
    QToolButton *ToolButton3;  // "关闭本窗口"
    QGroupBox *infoGroup;      // "基本信息"
    QLineEdit *Edit3;          // name
    QComboBox *cb1;            // category, chosen only
    LinkLabel *Label1 = nullptr; // "类别设置"
    QLineEdit *Edit4 = nullptr;  // units to reference
    QGroupBox *memoGroup;      // "函数说明："
    QPlainTextEdit *Memo1;     // description
    QGroupBox *exampleGroup;
    QPlainTextEdit *Memo2;     // example / source
    QStatusBar *statusBar;
    QLabel *statusPanel1;
    QLabel *statusPanel2;

    // Where the function records are.
    virtual FunTables tables() const = 0;
    // The library's display name for the status bar.
    virtual QString libraryTitle() const = 0;

    // Empties the category box (items and text, nothing chosen) and fills it with the titles.
    void setCategories(const QStringList &titles);
    // Whether a field differs from what it held when the function was last loaded, emptied or
    // saved.
    bool modified() const;

protected:
    // Caption for the mode, name enabled, fields emptied, the library shown in the status bar.
    void prepare();
    // Ready for a new function: name enabled, fields emptied, adding mode; category kept.
    void newFunction();
    // Checks and writes the fields (adding or changing by whatdo); false when the save was
    // refused or failed (the user has been told) and everything typed is still there.
    bool save();
    // Writes the fields, the checks done (the part of save that touches the library).
    bool write();
    // Loads the function for changing; false when it cannot be shown.
    bool load(const QString &name);
    // The category titles of the table; false (after telling the user) when the library cannot
    // be opened.
    bool readCategories(const QString &table, QStringList &titles);
    void showMissing();
    // Esc, "关闭本窗口" and the frame's close button: with changes not yet saved, asks first
    // (是 saves and closes, unless the save is refused; 否 drops them; 取消 stays).
    void reject() override;

private:
    QStringList fieldTexts() const;
    void markSaved();
    QStringList saved_;
};
