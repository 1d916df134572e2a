/*
 * Quick find is a search box whose text is ranked against the names held in sources_, with the
 * hits shown in a list that pops up under the box. Each edit bumps a generation, and only the
 * result of the newest generation reaches the model. That result is ranked either at once on the
 * window's thread, or on a one-thread pool when the estimated cost exceeds a frame. Files that
 * need reading are first read by a fill: several threads share its jobs, and the last to end hands
 * the results to sources_ and runs any query that waited. Keys typed in the box move the
 * selection, open the current hit or close the popup.
 */
#include "search/quickfind.h"
#include "platform/msg.h"
#include "widgets/pageparts.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// A flat list model over one shared result; replacing the result resets the whole model.
class QuickModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    std::shared_ptr<const quick::Result> result;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A valid parent asks for a row's children, and a flat list has none; no result means an
        // empty list.
        return parent.isValid() || !result ? 0 : result->rows.size();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!result || !index.isValid() || index.row() >= result->rows.size())
            return {};
        const quick::ResultRow &r = result->rows.at(index.row());
        if (role == Qt::DisplayRole)
            return r.hit.name;
        if (role == Qt::ToolTipRole)
            return r.hit.name + QStringLiteral("  ") + r.label + (r.detail.isEmpty() ? QString() : QStringLiteral("  ") + r.detail);
        return {};
    }
    void set(std::shared_ptr<const quick::Result> r)
    {
        beginResetModel();
        result = std::move(r);
        endResetModel();
    }
};

namespace {

// A row: the name with its matched characters in bold and coloured, then the library and the
// unit or category in grey.
class RowDelegate : public QStyledItemDelegate
{
public:
    RowDelegate(QuickModel *model, QObject *parent) : QStyledItemDelegate(parent), model_(model) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(100, option.fontMetrics.height() + 6);
    }

    // The row is read straight from the model's result rather than through data(), since the
    // matched positions are needed too.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!model_->result || index.row() >= model_->result->rows.size())
            return;
        const quick::ResultRow &r = model_->result->rows.at(index.row());
        const bool selected = option.state & QStyle::State_Selected;
        const bool enabled = option.state & QStyle::State_Enabled;
        p->save();
        if (selected)
            p->fillRect(option.rect, option.palette.color(QPalette::Highlight));
        const QColor text = !enabled ? option.palette.color(QPalette::Disabled, QPalette::Text)
                                     : option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const QColor mark = selected || !enabled ? text : QColor(0xC0, 0x39, 0x00);
        const QColor grey = selected ? text : QColor(0x80, 0x80, 0x80);
        QFont plain = option.font;
        QFont bold = plain;
        bold.setBold(true);
        int x = option.rect.left() + 6;
        const int right = option.rect.right() - 6;
        // This baseline centres the text vertically: a row 22 high with ascent 13 and descent 3
        // gives (22 + 13 - 3) / 2 = 16 below the top.
        const int base = option.rect.top() + (option.rect.height() + option.fontMetrics.ascent() - option.fontMetrics.descent()) / 2;
        // Positions outside the name are ignored. The name is then drawn in runs of equal marking,
        // so "abcd" with positions {0, 1} draws "ab" bold and coloured, then "cd" plain, each run
        // advancing x by its own font's width.
        QVector<bool> on(r.hit.name.size(), false);
        for (int i : r.positions)
            if (i >= 0 && i < on.size())
                on[i] = true;
        int i = 0;
        while (i < r.hit.name.size() && x < right) {
            int j = i;
            while (j < r.hit.name.size() && on.at(j) == on.at(i))
                ++j;
            const QString piece = r.hit.name.mid(i, j - i);
            p->setFont(on.at(i) ? bold : plain);
            p->setPen(on.at(i) ? mark : text);
            p->drawText(x, base, piece);
            x += QFontMetrics(on.at(i) ? bold : plain).horizontalAdvance(piece);
            i = j;
        }
        p->setFont(plain);
        p->setPen(grey);
        QString tail = QStringLiteral("   ") + r.label;
        if (!r.detail.isEmpty())
            tail += QStringLiteral(" · ") + r.detail;
        // The grey label and detail take whatever width is left, elided at the right, and are left
        // out once the name has reached the right margin.
        if (x < right)
            p->drawText(x, base, QFontMetrics(plain).elidedText(tail, Qt::ElideRight, right - x));
        p->restore();
    }

private:
    QuickModel *model_;
};

} // namespace

// newest_ is shared with pool tasks, so a task can see that a newer query has come without
// touching the widget.
QuickFind::QuickFind(QWidget *parent) : QWidget(parent), newest_(std::make_shared<std::atomic<quint64>>(0))
{
    setObjectName(QStringLiteral("quickFind"));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(6, 0, 6, 0);
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("quickFindEdit"));
    edit->setPlaceholderText(QStringLiteral("快速查找"));
    edit->setToolTip(QStringLiteral("快速查找 (Ctrl+K)：输入函数名、文章标题或拼音首字母"));
    edit->setStatusTip(edit->toolTip());
    pageparts::clearButton(edit);
    edit->setMaxLength(200);
    edit->setFixedWidth(220);
    h->addWidget(edit);

    // The popup is a child of the top-level window, so it can lie over the page below this small
    // widget. When there is no parent, it becomes this widget's child.
    popup = new QWidget(parent ? parent->window() : this);
    popup->setObjectName(QStringLiteral("quickFindList"));
    popup->setAttribute(Qt::WA_StyledBackground, true);
    popup->setStyleSheet(QStringLiteral("#quickFindList { background: palette(base); border: 1px solid #8a9bb5; }"));
    auto *v = new QVBoxLayout(popup);
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(0);
    list = new QListView(popup);
    list->setFocusPolicy(Qt::NoFocus);
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    model_ = new QuickModel(this);
    list->setModel(model_);
    list->setItemDelegate(new RowDelegate(model_, list));
    v->addWidget(list, 1);
    footer = new QLabel(popup);
    footer->setObjectName(QStringLiteral("quickFindCount"));
    footer->setContentsMargins(6, 2, 6, 2);
    footer->setStyleSheet(QStringLiteral("color: #808080;"));
    v->addWidget(footer);
    popup->hide();

    // With one thread, queued searches run one at a time, and a task whose generation has gone
    // stale returns without searching.
    pool_.setMaxThreadCount(1);
    connect(edit, &QLineEdit::textChanged, this, &QuickFind::textChanged);
    connect(list, &QListView::doubleClicked, this, [this](const QModelIndex &i) {
        list->setCurrentIndex(i);
        openCurrent();
    });
    edit->installEventFilter(this);
    if (popup->parentWidget())
        popup->parentWidget()->installEventFilter(this);
}

QuickFind::~QuickFind()
{
    // A value no generation reaches makes still-queued pool tasks return at once. The fill is then
    // stopped, and the pool and each fill thread are waited for before QObject deletes the threads
    // as children.
    newest_->store(~quint64(0));
    if (fill_)
        quick::Sources::stop(*fill_);
    pool_.waitForDone();
    for (const QPointer<QThread> &t : qAsConst(workers_))
        if (t)
            t->wait();
}

// The calling thread, and the threads it starts, yield to the window and to other programs.
// Not the idle class: on a busy machine that would wait for minutes.
static void lowerPriority()
{
#ifdef Q_OS_LINUX
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
}

// Runs when the timer fires. It does nothing while a fill runs, emits cachesFilled at once when
// nothing needs reading, and otherwise starts workers of lowered priority.
void QuickFind::fillSoon(int afterMs)
{
    QTimer::singleShot(afterMs, this, [this] {
        if (fill_)
            return;
        platform::runGuarded(this, [&] { fill_ = sources_.plan(); });
        if (!fill_) {
            emit cachesFilled();
            return;
        }
        fillJoined_ = false;
        startWorkers(true);
    });
}

void QuickFind::startWorkers(bool lowered)
{
    const std::shared_ptr<quick::Sources::Prepared> p = fill_;
    // Between 2 and 4 threads by core count, and never more than the jobs left. With 8 cores and
    // 10 jobs this gives 4; with 1 core it gives 2; with 1 job left it gives 1.
    const int threads = qMin(quick::Sources::jobsLeft(*p), qMax(2, qMin(4, QThread::idealThreadCount())));
    for (int i = 0; i < threads; ++i) {
        QThread *t = QThread::create([p, lowered] {
            if (lowered)
                lowerPriority();
            quick::Sources::work(*p);
        });
        t->setParent(this); // waited for in the destructor
        workers_.append(t);
        // Each thread's end removes it from workers_ and asks fillEnded whether the whole fill is
        // done. p is captured so that a thread of a superseded fill is ignored there.
        connect(t, &QThread::finished, this, [this, t, p] {
            workers_.removeAll(t);
            t->deleteLater();
            fillEnded(p);
        });
        t->start();
    }
    // Normal-priority workers mark the fill as joined, so waitForFill starts no second set for it.
    if (!lowered)
        fillJoined_ = true;
}

// A worker of the fill `p` has ended: the last one to end keeps what was read.
void QuickFind::fillEnded(const std::shared_ptr<quick::Sources::Prepared> &p)
{
    // Only the call that finds the jobs finished and no worker running adopts the fill. fill_ is
    // reset first, so the remaining finished signals return at the first check.
    if (p != fill_ || !quick::Sources::finished(*p))
        return;
    for (const QPointer<QThread> &t : qAsConst(workers_))
        if (t && t->isRunning())
            return; // a worker may still be touching the jobs' results; its own end comes later
    fill_.reset();
    platform::runGuarded(this, [&] { sources_.adopt(*p); });
    emit cachesFilled();
    if (queryWaits_) {
        queryWaits_ = false;
        // The waiting query runs on the text now in the box, and fillsAfter_ decides whether it
        // may plan one more fill.
        runQuery(edit->text(), generation_, fillsAfter_);
    }
}

void QuickFind::waitForFill(int fillsAfter)
{
    // A lowered fill would make the query wait behind every other program: workers of normal
    // priority take over the jobs not yet taken.
    if (!fillJoined_)
        startWorkers(false);
    // The query is held rather than searched, and the list stays greyed until fillEnded runs it.
    queryWaits_ = true;
    fillsAfter_ = fillsAfter;
    pending_ = true;
    list->setEnabled(false);
    footer->setText(QStringLiteral("正在查找……"));
}

void QuickFind::addShortcuts(QWidget *window, const std::function<bool(QWidget *)> &otherSearchFocused)
{
    auto *k = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), window);
    connect(k, &QShortcut::activated, this, &QuickFind::focusBox);
    auto *f = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), window);
    // Ctrl+F goes to the box unless otherSearchFocused claims the focused widget for another
    // search; Ctrl+K always goes to the box.
    connect(f, &QShortcut::activated, this, [this, otherSearchFocused] {
        QWidget *w = QApplication::focusWidget();
        if (w && w != edit && otherSearchFocused && otherSearchFocused(w))
            return;
        focusBox();
    });
}

void QuickFind::focusBox()
{
    QWidget *w = QApplication::focusWidget();
    // The previous focus is kept so Escape can hand focus back to it; refocusing the box itself
    // keeps the earlier one.
    if (w != edit)
        focusBefore_ = w;
    edit->setFocus(Qt::ShortcutFocusReason);
    edit->selectAll();
    // The text kept from last time is looked up afresh: the files may have changed since.
    if (!edit->text().trimmed().isEmpty())
        textChanged(edit->text());
}

quick::Segments QuickFind::segments()
{
    quick::Segments segments;
    platform::runGuarded(this, [&] { segments = sources_.refresh(); });
    return segments;
}

quick::Segments QuickFind::heads()
{
    quick::Segments segments;
    platform::runGuarded(this, [&] { segments = sources_.heads(); });
    return segments;
}

void QuickFind::textChanged(const QString &text)
{
    // The generation is also stored where pool tasks see it. An Enter pending for the older text
    // is dropped, and fills 1 lets this query plan one fill first.
    const quint64 generation = ++generation_;
    newest_->store(generation);
    openWhenShown_ = false;
    runQuery(text, generation, 1);
}

void QuickFind::runQuery(const QString &text, quint64 generation, int fills)
{
    // Blank text drops any waiting query and the shown result and hides the popup. Results of
    // earlier generations that arrive later are refused by show.
    if (text.trimmed().isEmpty()) {
        pending_ = false;
        queryWaits_ = false;
        shown_.reset();
        model_->set(nullptr);
        popup->hide();
        return;
    }
    // A fill already under way is joined rather than planned again, and the query keeps its fills
    // count for afterwards.
    if (fill_) {
        waitForFill(fills);
        return;
    }
    // fills counts the plans this query may still make. Passing fills - 1 means the run after the
    // fill searches what was read without planning again.
    if (fills > 0) {
        // Files to read first (the first query, or after a change): read on workers, the files
        // side by side, while the window goes on.
        platform::runGuarded(this, [&] { fill_ = sources_.plan(); });
        if (fill_) {
            fillJoined_ = false;
            waitForFill(fills - 1);
            return;
        }
    }
    quick::Segments segments;
    platform::runGuarded(this, [&] { segments = sources_.refresh(); });
    std::shared_ptr<const quick::Result> previous = shown_;
    const int names = quick::namesToLook(segments, text, previous.get());
    // nsPerName_ estimates nanoseconds per name, so this is the expected cost in ms: 200000 names
    // at 50 ns is 10 ms. At or under frameBudgetMs, the search runs right here.
    if (names * nsPerName_ / 1e6 <= frameBudgetMs) {
        QElapsedTimer t;
        t.start();
        auto r = std::make_shared<const quick::Result>(quick::search(segments, text, quick::shownRows, previous.get()));
        // Only searches over more than 1000 names update the estimate, as a running mean that
        // weighs the new measure 0.3: 50 ns before and 80 ns measured give 59 ns.
        if (names > 1000)
            nsPerName_ = 0.7 * nsPerName_ + 0.3 * (double(t.nsecsElapsed()) / names);
        show(r, generation);
        return;
    }
    // Too many names for one frame: the worker ranks them; the list waits greyed.
    pending_ = true;
    list->setEnabled(false);
    footer->setText(QStringLiteral("正在查找……"));
    const std::shared_ptr<std::atomic<quint64>> newest = newest_;
    // segments, text and previous are captured by value, so the task reads nothing of the widget.
    // The queued call brings the result back to the widget's thread.
    pool_.start([this, newest, generation, segments, text, previous, names] {
        if (newest->load() != generation)
            return; // a newer query is waiting behind this one
        QElapsedTimer t;
        t.start();
        auto r = std::make_shared<const quick::Result>(quick::search(segments, text, quick::shownRows, previous.get()));
        const double ns = double(t.nsecsElapsed()) / qMax(names, 1);
        QMetaObject::invokeMethod(this, [this, r, generation, ns, names] {
            if (names > 1000)
                nsPerName_ = 0.7 * nsPerName_ + 0.3 * ns;
            show(r, generation);
        }, Qt::QueuedConnection);
    });
}

void QuickFind::show(std::shared_ptr<const quick::Result> r, quint64 generation)
{
    if (generation != generation_)
        return; // the result of an older query
    pending_ = false;
    shown_ = r;
    model_->set(r);
    list->setEnabled(true);
    // The first row is made current, so Enter opens the best-ranked hit.
    if (!r->rows.isEmpty())
        list->setCurrentIndex(model_->index(0));
    // A total of 0 says nothing was found. More hits than rows shows both counts; otherwise only
    // the total is shown.
    if (r->total == 0)
        footer->setText(QStringLiteral("没有找到"));
    else if (r->total > r->rows.size())
        footer->setText(QStringLiteral("共找到 %1 个，显示前 %2 个").arg(r->total).arg(r->rows.size()));
    else
        footer->setText(QStringLiteral("共找到 %1 个").arg(r->total));
    // The popup appears only while the box has focus or an Enter waits for this result, so a
    // result that arrives after focus has left does not pop up.
    if (edit->hasFocus() || openWhenShown_) {
        placePopup();
        popup->show();
        popup->raise();
    }
    emit resultShown();
    if (openWhenShown_) {
        openWhenShown_ = false;
        openCurrent();
    }
}

void QuickFind::placePopup()
{
    QWidget *host = popup->parentWidget();
    if (!host)
        return;
    const QPoint at = edit->mapTo(host, QPoint(0, edit->height() + 1));
    // At most 14 rows are sized for, and a larger result scrolls. Without a row, the height falls
    // back to the font height plus 6, the same as the delegate's sizeHint.
    const int rows = shown_ ? qMin(shown_->rows.size(), 14) : 0;
    const int rowHeight = list->sizeHintForRow(0) > 0 ? list->sizeHintForRow(0) : fontMetrics().height() + 6;
    const int width = qMin(560, host->width() - 8);
    // With no row the list takes no room: the line under it says nothing was found.
    list->setVisible(rows > 0);
    const int height = rows * rowHeight + footer->sizeHint().height() + 4;
    // The popup is kept 4 pixels inside the host: with a host 500 wide, width is 492 and x is
    // pinned to 4. On a wide host it starts under the box.
    const int x = qBound(4, at.x(), qMax(4, host->width() - width - 4));
    popup->setGeometry(x, at.y(), width, height);
}

void QuickFind::closePopup(bool giveFocusBack)
{
    popup->hide();
    // Escape gives focus back to the widget focused before, or just leaves the box. Opening a hit
    // passes false and leaves focus alone.
    if (giveFocusBack && focusBefore_)
        focusBefore_->setFocus(Qt::OtherFocusReason);
    else if (giveFocusBack)
        edit->clearFocus();
}

void QuickFind::moveCurrent(int by)
{
    const int n = model_->rowCount();
    if (n == 0)
        return;
    if (!popup->isVisible()) {
        placePopup();
        popup->show();
        popup->raise();
    }
    // The row is clamped, so PageUp by 11 from row 2 lands on row 0, and stepping never wraps.
    const int row = qBound(0, list->currentIndex().row() + by, n - 1);
    list->setCurrentIndex(model_->index(row));
    list->scrollTo(model_->index(row));
}

void QuickFind::openCurrent()
{
    if (pending_) {
        openWhenShown_ = true; // Enter before the newest result: open its first hit when it comes
        return;
    }
    if (!shown_ || shown_->rows.isEmpty())
        return;
    // With no current index, the first row is opened.
    const int row = list->currentIndex().isValid() ? list->currentIndex().row() : 0;
    const search::Hit hit = shown_->rows.at(row).hit;
    closePopup(false);
    emit openHit(hit);
}

bool QuickFind::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == edit) {
        if (e->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(e);
            // A page is the rows the viewport holds, less one: a viewport 280 high with rows of 22
            // gives 12 - 1 = 11. It is at least 1.
            const int page = qMax(1, list->viewport()->height() / qMax(1, list->sizeHintForRow(0)) - 1);
            switch (k->key()) {
            case Qt::Key_Down:
                moveCurrent(1);
                return true;
            case Qt::Key_Up:
                moveCurrent(-1);
                return true;
            case Qt::Key_PageDown:
                moveCurrent(page);
                return true;
            case Qt::Key_PageUp:
                moveCurrent(-page);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                openCurrent();
                return true;
            case Qt::Key_Escape:
                closePopup(true);
                return true;
            default:
                break;
            }
        } else if (e->type() == QEvent::FocusOut) {
            auto *f = static_cast<QFocusEvent *>(e);
            // Focus lost to a popup, such as the box's context menu, keeps the list; any other
            // loss hides it.
            if (f->reason() != Qt::PopupFocusReason)
                popup->hide();
        }
    } else if (watched == popup->parentWidget() && e->type() == QEvent::Resize && popup->isVisible()) {
        placePopup();
    }
    // Keys not handled above, and every other event, go on to the watched object.
    return QWidget::eventFilter(watched, e);
}
