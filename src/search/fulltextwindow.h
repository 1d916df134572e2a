#pragma once
#include "search/fulltextindex.h"
#include "search/hit.h"

#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

// The full-text search window: a query box and the ranked hits, 20 at a time and more as the
// list is scrolled, each with a snippet whose matched words are highlighted. Searching runs on
// a worker; a result reaches the list only while it belongs to the newest query. A library
// without an index is indexed first, with a progress bar and a button that stops it (what was
// indexed stays and the next search goes on from there).
class FulltextWindow : public QWidget
{
    Q_OBJECT
public:
    explicit FulltextWindow(QWidget *parent = nullptr);
    ~FulltextWindow() override;

    QLineEdit *edit;
    QListWidget *list;
    QProgressBar *progress;
    QPushButton *stop;
    QLabel *status;

    static constexpr int pageRows = 20;
    // Searches the text in the box now (tests and Enter).
    void searchNow();
    // Whether the list shows the result of the text in the box.
    bool upToDate() const { return shownGeneration_ == generation_ && !loading_; }

signals:
    void openHit(const search::Hit &hit);
    void resultShown();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void showResult(quint64 generation, std::shared_ptr<const fulltext::Result> r, const QVector<fulltext::Row> &rows,
                    const QString &error);
    void appendRows(const QVector<fulltext::Row> &rows);
    void loadMore();
    void openCurrent();
    void showProgress(quint64 generation, const QString &label, int done, int total);

    std::shared_ptr<fulltext::Index> index_;
    QThreadPool pool_;
    QTimer *delay_;
    quint64 generation_ = 0;
    quint64 shownGeneration_ = 0;
    std::shared_ptr<std::atomic<quint64>> newest_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::shared_ptr<const fulltext::Result> result_;
    QVector<search::Hit> hits_;
    bool loading_ = false;
};
