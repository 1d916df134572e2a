#pragma once
#include <QColor>
#include <QUrl>
#include <QWidget>

class QWebEngineView;

// An embedded web browser. The engine view is made on the first Navigate, so a browser that
// never shows a page (the notice panel until it is needed) costs nothing at start. Starting the
// engine takes a while: the first page waits until the browser has painted its background
// colour once (its window is on the screen); a browser that is not shown within a second starts
// it then. Pages cannot open dialog boxes, and a link the user follows to a web address opens in
// the desktop's browser instead of inside the program.
class TWebBrowser : public QWidget
{
    Q_OBJECT
public:
    struct Options {
        bool scrollBars = false;
        bool contextMenu = true;
        bool textSelection = true;
    };
    explicit TWebBrowser(QWidget *parent = nullptr);
    TWebBrowser(const Options &options, QWidget *parent = nullptr);

    void Navigate(const QUrl &url);
    // The colour shown until the page draws itself, and behind it (white unless set).
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return background_; }
    // The address last given to Navigate.
    QUrl LocationURL() const { return url_; }
    // Null until the first Navigate, and always while the engine is switched off.
    QWebEngineView *view() const { return view_; }

    // Window tests switch the engine off so they start no browser processes: Navigate then only
    // notes the address and reports a local file as loaded when it exists.
    static void setEngineEnabled(bool on);
    static bool engineEnabled();

signals:
    void DocumentComplete(bool ok);

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void makeView();
    void startPending();

    Options options_;
    QUrl url_;
    QColor background_;
    QWebEngineView *view_ = nullptr;
    bool painted_ = false;
    bool pending_ = false;
};
