/*
 * Runs the full-text search window: typing is debounced, then a search runs on a one-thread pool
 * that brings the index up to date, ranks the query and posts rows back to the GUI thread as HTML.
 * Each keystroke and each search bumps a generation number that is also kept in a shared atomic,
 * so workers and their queued callbacks can tell when they are stale and drop their work. The
 * index, that atomic and the cancel flag are shared pointers copied into each task. Rows arrive a
 * page at a time: the first page comes with the result, and later pages load as the list nears its
 * end.
 */
#include "search/fulltextwindow.h"
#include "widgets/pageparts.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace {

enum Role { HtmlRole = Qt::UserRole + 1 };

// A hit as markup: every piece of its text escaped, only our own tags around the matches.
QString hitHtml(const fulltext::Row &row)
{
    // Builds the snippet piece by piece: the text before each mark, then the mark inside a span,
    // and after the last mark the rest. Marks are (from, size) pairs taken in order. E.g. snippet
    // "a foo b" with mark (2,3) gives "a ", a span around "foo", then " b".
    QString snippet;
    int at = 0;
    for (const auto &m : row.marks) {
        snippet += row.snippet.mid(at, m.first - at).toHtmlEscaped();
        snippet += QStringLiteral("<span style=\"background:#ffe680;color:#b00000\">")
                   + row.snippet.mid(m.first, m.second).toHtmlEscaped() + QStringLiteral("</span>");
        at = m.first + m.second;
    }
    snippet += row.snippet.mid(at).toHtmlEscaped();
    // The snippet a little apart from the name, so that a marked word's background does not
    // cover the name's underscores.
    return QStringLiteral("<div><b>") + row.hit.name.toHtmlEscaped()
           + QStringLiteral("</b>&nbsp;&nbsp;<span style=\"color:#808080\">") + row.label.toHtmlEscaped()
           + QStringLiteral("</span></div><div style=\"margin-top:3px\">") + snippet + QStringLiteral("</div>");
}

// Paints each row as rich text from HtmlRole, while the style draws only the row's background and
// selection.
class HitDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        // Without this, the style would also draw the item's plain text under the HTML.
        o.text.clear();
        o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        QTextDocument doc;
        doc.setDefaultFont(o.font);
        doc.setHtml(index.data(HtmlRole).toString());
        // Leaves 4 pixels on each side, matching the translate below and the width sizeHint
        // measures at.
        doc.setTextWidth(o.rect.width() - 8);
        // The text in the colour the style gives a row, light on a selected one.
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                                   : QPalette::Text));
        p->save();
        p->translate(o.rect.topLeft() + QPoint(4, 2));
        // Clips to the row so that a long snippet cannot paint over the next row.
        p->setClipRect(QRect(QPoint(0, 0), o.rect.size()));
        doc.documentLayout()->draw(p, context);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The height at the width the row is painted at: the list's, not the option's (which is
        // empty while the list lays its rows out, and then every row would be measured too tall).
        const auto *view = qobject_cast<const QAbstractItemView *>(parent());
        const int width = view ? view->viewport()->width() : option.rect.width();
        QTextDocument doc;
        doc.setDefaultFont(option.font);
        doc.setHtml(index.data(HtmlRole).toString());
        doc.setTextWidth(qMax(200, width - 8));
        // The extra 4 covers the 2-pixel top offset of paint and as much again below the text.
        return QSize(200, int(doc.size().height()) + 4);
    }
};

} // namespace

FulltextWindow::FulltextWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), index_(std::make_shared<fulltext::Index>()),
      newest_(std::make_shared<std::atomic<quint64>>(0)), cancel_(std::make_shared<std::atomic<bool>>(false))
{
    setObjectName(QStringLiteral("FulltextWindow"));
    setWindowTitle(QStringLiteral("全文搜索"));
    resize(760, 560);
    // With one thread, a search's refresh and a page load never use the index at the same time.
    pool_.setMaxThreadCount(1); // one index, used by one search at a time
    auto *v = new QVBoxLayout(this);
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("edit"));
    edit->setPlaceholderText(QStringLiteral("输入要找的词：空格分开的词都要有，\"…\"为短语，-词 排除，词* 为前缀，java: user: code: 限定范围"));
    pageparts::clearButton(edit);
    v->addWidget(edit);
    auto *bar = new QHBoxLayout;
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    stop = new QPushButton(QStringLiteral("停止建立索引"), this);
    stop->setObjectName(QStringLiteral("stop"));
    bar->addWidget(progress, 1);
    bar->addWidget(stop);
    v->addLayout(bar);
    progress->hide();
    stop->hide();
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("list"));
    list->setItemDelegate(new HitDelegate(list));
    list->setWordWrap(true);
    list->setUniformItemSizes(false);
    list->setResizeMode(QListView::Adjust); // heights measured again at a new width
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    v->addWidget(list, 1);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("status"));
    v->addWidget(status);

    // The search starts 200 ms after the last keystroke, since each change restarts the timer.
    delay_ = new QTimer(this);
    delay_->setSingleShot(true);
    delay_->setInterval(200);
    connect(delay_, &QTimer::timeout, this, &FulltextWindow::searchNow);
    // Marking the newest generation at once lets a queued worker give up before its refresh, and
    // lets its answer be ignored.
    connect(edit, &QLineEdit::textChanged, this, [this] {
        ++generation_;
        *newest_ = generation_;
        delay_->start();
    });
    connect(edit, &QLineEdit::returnPressed, this, [this] {
        // Enter skips the rest of the delay, but the search still ends asynchronously, so the row
        // chosen below may belong to the earlier list.
        if (delay_->isActive())
            searchNow();
        list->setFocus();
        if (list->count() > 0 && !list->currentItem())
            list->setCurrentRow(0);
    });
    // Only the refresh reads this flag, and searchNow clears it again, so the next search resumes
    // the build.
    connect(stop, &QPushButton::clicked, this, [this] { *cancel_ = true; });
    connect(list, &QListWidget::itemActivated, this, [this] { openCurrent(); });
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // With per-pixel scrolling, this fires within 4 pixels of the bottom.
        if (value >= list->verticalScrollBar()->maximum() - 4)
            loadMore();
    });
    edit->installEventFilter(this);
}

FulltextWindow::~FulltextWindow()
{
    *cancel_ = true;
    // Waits so that no task is still running when the window's members are destroyed.
    pool_.waitForDone();
}

void FulltextWindow::searchNow()
{
    delay_->stop();
    // Takes a generation of its own, so callbacks from a search already in flight for the same
    // text count as stale.
    const quint64 generation = ++generation_;
    *newest_ = generation;
    *cancel_ = false;
    const QString query = edit->text();
    // Keeps loadMore from asking for pages of the old result while this search runs.
    loading_ = true;
    QPointer<FulltextWindow> self(this);
    auto index = index_;
    auto newest = newest_;
    auto cancel = cancel_;
    pool_.start([self, index, newest, cancel, generation, query] {
        auto r = std::make_shared<fulltext::Result>();
        QVector<fulltext::Row> rows;
        QString error;
        try {
            // Progress comes from the worker thread, so each report is queued to the GUI thread
            // through qApp, and self may be gone by the time it runs.
            const auto progress = [&](const QString &label, int done, int total) {
                QMetaObject::invokeMethod(qApp, [self, generation, label, done, total] {
                    if (self)
                        self->showProgress(generation, label, done, total);
                }, Qt::QueuedConnection);
            };
            // Checked before the refresh, which is the costly step: a task queued behind another
            // search may find its text already replaced.
            if (*newest != generation)
                return; // a newer query is on its way
            // A cancelled refresh keeps what it indexed, and the empty result is still posted, so
            // the list clears and the message shows.
            if (!index->refresh(progress, cancel.get())) {
                error = QStringLiteral("已停止建立索引；已建好的部分保留，下次搜索时继续。");
            } else if (!query.trimmed().isEmpty()) {
                *r = index->search(query, 2000, false);
                // The refresh just ran, so search was told not to refresh again.
                rows = index->rows(*r, 0, pageRows);
            }
        } catch (const DbError &e) {
            // Any DbError from refresh, search or rows becomes the status text, and r stays empty.
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(qApp, [self, generation, r, rows, error] {
            if (self)
                self->showResult(generation, r, rows, error);
        }, Qt::QueuedConnection);
    });
}

void FulltextWindow::showProgress(quint64 generation, const QString &label, int done, int total)
{
    // A stale generation or a finished count hides the bar. E.g. done 300 of total 300 hides it
    // instead of showing a full bar.
    if (generation != *newest_ || done >= total) {
        progress->hide();
        stop->hide();
        return;
    }
    progress->setRange(0, total);
    progress->setValue(done);
    progress->setFormat(QStringLiteral("正在为“%1”建立全文索引：%v / %m").arg(label));
    progress->show();
    stop->show();
}

void FulltextWindow::showResult(quint64 generation, std::shared_ptr<const fulltext::Result> r,
                                const QVector<fulltext::Row> &rows, const QString &error)
{
    // Stale answers are dropped whole and leave loading_ set; only the newest search's answer
    // clears it.
    if (generation != *newest_)
        return; // an older query's answer
    loading_ = false;
    shownGeneration_ = generation_;
    progress->hide();
    stop->hide();
    result_ = r;
    list->clear();
    hits_.clear();
    appendRows(rows);
    if (!error.isEmpty())
        status->setText(error);
    else if (edit->text().trimmed().isEmpty())
        status->clear();
    else
        status->setText(r->found.isEmpty() ? QStringLiteral("没有找到") : QStringLiteral("找到 %1 条").arg(r->found.size()));
    emit resultShown();
}

void FulltextWindow::appendRows(const QVector<fulltext::Row> &rows)
{
    for (const fulltext::Row &row : rows) {
        auto *item = new QListWidgetItem(list);
        item->setData(HtmlRole, hitHtml(row));
        item->setData(Qt::ToolTipRole, row.snippet);
        // hits_ stays aligned index for index with the list's rows, which openCurrent relies on.
        hits_ << row.hit;
    }
}

void FulltextWindow::loadMore()
{
    // Does nothing while a search or page load is pending, before any result, or once every found
    // hit has a row.
    if (loading_ || !result_ || hits_.size() >= result_->found.size())
        return;
    loading_ = true;
    const quint64 generation = generation_;
    // The next page starts after the rows shown: with 50 hits shown it asks for found[50,
    // 50+pageRows).
    const int from = hits_.size();
    QPointer<FulltextWindow> self(this);
    auto index = index_;
    auto r = result_;
    pool_.start([self, index, r, from, generation] {
        QVector<fulltext::Row> rows;
        try {
            rows = index->rows(*r, from, pageRows);
        } catch (const DbError &) {
        }
        QMetaObject::invokeMethod(qApp, [self, rows, from, generation] {
            if (!self)
                return;
            self->loading_ = false;
            // Drops a page from an older search, or one that no longer follows the rows now shown.
            if (generation != self->generation_ || from != self->hits_.size())
                return;
            self->appendRows(rows);
            emit self->resultShown();
        }, Qt::QueuedConnection);
    });
}

void FulltextWindow::openCurrent()
{
    const int row = list->currentRow();
    // The row is checked against hits_ because the list and hits_ are cleared and refilled
    // together.
    if (row >= 0 && row < hits_.size())
        emit openHit(hits_.at(row));
}

bool FulltextWindow::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == edit && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        // Down in the edit moves to the first hit; with no hits, the key goes on to the edit.
        if (key == Qt::Key_Down && list->count() > 0) {
            list->setFocus();
            list->setCurrentRow(0);
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}
