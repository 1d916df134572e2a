#pragma once
#include "search/hit.h"
#include "search/quickindex.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QuickModel;

// The quick find box: every keystroke ranks the names of every library, user library and article
// and shows the best in a list under the box. Up/Down/PgUp/PgDn move, Enter or a double click
// asks for the hit to be opened (openHit), Esc closes the list and gives the focus back.
// Searches that would not fit a frame run on a worker thread; a result is shown only while it
// belongs to the newest query.
class QuickFind : public QWidget
{
    Q_OBJECT
public:
    explicit QuickFind(QWidget *parent = nullptr);
    ~QuickFind() override;

    QLineEdit *edit;
    QWidget *popup;    // the drop-down, a child of the window so it is drawn with it
    QListView *list;
    QLabel *footer;    // the count of names found

    // Ctrl+K, and Ctrl+F unless `otherSearchFocused` says another search box has the focus.
    void addShortcuts(QWidget *window, const std::function<bool(QWidget *)> &otherSearchFocused);
    // Puts the focus in the box, its text selected; the widget that had the focus gets it back on Esc.
    void focusBox();

    // Fills the caches `afterMs` after the event loop gets to it, on threads of lowered priority,
    // so that the first query finds them filled. Nothing is filled when all is current.
    void fillSoon(int afterMs);

    // What the box searches, as the files are now (read on this thread; empty when unreadable).
    quick::Segments segments();
    // The segments without their names, read at once (quick::Sources::heads()).
    quick::Segments heads();

    // The result shown; null before the first one.
    const quick::Result *shown() const { return shown_.get(); }
    // Whether the list shows the result of the text in the box.
    bool upToDate() const { return !pending_; }
    // How long a search may take on the UI thread before it goes to the worker (tests set it).
    double frameBudgetMs = 6.0;

signals:
    void openHit(const search::Hit &hit);
    // A result reached the list (tests and the benchmark wait for it).
    void resultShown();
    // A fill started by fillSoon() has ended, what was still current kept.
    void cachesFilled();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void textChanged(const QString &text);
    // Looks `text` up as query `generation`; when files are to be read first, reads them on
    // workers (or joins the fill reading them) and looks it up once they are kept. `fills`: how
    // many more fills it may start (what a change made stale during the last one is read by
    // another, once); with none left, what is stale is read here.
    void runQuery(const QString &text, quint64 generation, int fills);
    void waitForFill(int fillsAfter);
    // Workers taking the jobs of the fill `fill_` not yet taken; `lowered` yields to the window.
    void startWorkers(bool lowered);
    void fillEnded(const std::shared_ptr<quick::Sources::Prepared> &p);
    void show(std::shared_ptr<const quick::Result> r, quint64 generation);
    void placePopup();
    void closePopup(bool giveFocusBack);
    void moveCurrent(int by);
    void openCurrent();

    quick::Sources sources_;
    QuickModel *model_;
    std::shared_ptr<const quick::Result> shown_;
    quint64 generation_ = 0;
    std::shared_ptr<std::atomic<quint64>> newest_;
    bool pending_ = false;
    bool openWhenShown_ = false;
    double nsPerName_ = 60.0;
    QPointer<QWidget> focusBefore_;
    QThreadPool pool_;
    std::shared_ptr<quick::Sources::Prepared> fill_; // being read, null when none
    bool fillJoined_ = false;  // the fill has workers of normal priority
    bool queryWaits_ = false;  // the newest query runs when the fill ends
    int fillsAfter_ = 0;       // the fills it may start then
    QList<QPointer<QThread>> workers_;
};
