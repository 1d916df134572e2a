#pragma once
#include <QUrl>
#include <QWidget>

class TWebBrowser;

// The help viewer: the program's help pages (help/index.htm in the program folder) in a window
// of their own, owned by the main window.
class THelpForm : public QWidget
{
    Q_OBJECT
public:
    explicit THelpForm(QWidget *owner);

    static QUrl defaultTopic();
    void showTopic(const QUrl &url = defaultTopic());

    TWebBrowser *wb;
};
