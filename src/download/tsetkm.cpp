/*
 * Runs the library download dialog, whose four tab pages are shown one at a time by showOnly. The
 * catalogue page fetches the server list through exchange, decodes it on a reader thread and fills
 * the grid. A chosen row leads to the account page, where rbClick posts the credentials, fetches
 * the descriptor and lists its files on the downloads page. sb3Click then runs one Tmydown worker
 * per row, serving events until each has ended, and sb9Click installs the files that arrived,
 * registers the library and restarts. activeReply_, reading_, closing_ and current_ are shared
 * with SpeedButton4Click, so a close can end whatever nested wait is in progress.
 */
#include "download/tsetkm.h"

#include "download/protocol.h"
#include "download/tmydown.h"
#include "platform/desktop.h"
#include "platform/msg.h"
#include "platform/singleinstance.h"
#include "storage/catalogue.h"
#include "storage/libfile.h"
#include "util/gbk.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

using lexorin::trimText;

namespace {

// Used as the whole-transfer bound for the catalogue and the descriptor, and as the connect bound
// of the account check.
const int kTimeoutMs = 5000;
// The read phase of the account check (the server hashes the password).
const int kAccountReadMs = 30000;
// Tag positions of a descriptor are 16-bit numbers.
const int kMaxDescriptorChars = 65535;

// Shown when the catalogue reply decodes to empty text, which is also what a failed request leaves
// behind.
QString msgServerError() { return QStringLiteral("服务器读取数据出错，或网络无法连接，请稍后再试"); }

// A stand-in payment code: a fixed pattern of modules, drawn once.
QPixmap paymentCode()
{
    // The upper 200x200 square holds a 21x21 grid of 8-pixel cells, centred with off = (200 - 168)
    // / 2 = 16; the 53-pixel strip below it holds the caption.
    QPixmap pm(200, 253);
    pm.fill(Qt::white);
    QPainter p(&pm);
    const int cell = 8, n = 21, off = (200 - n * cell) / 2;
    // A fixed starting value, so every call draws the same pattern of cells.
    quint32 seed = 0x4c58u;
    auto finder = [&](int x, int y) {
        // A finder square is nested 7x7 black, 5x5 white and 3x3 black cells, anchored at cell (x,
        // y).
        p.fillRect(off + x * cell, off + y * cell, 7 * cell, 7 * cell, Qt::black);
        p.fillRect(off + (x + 1) * cell, off + (y + 1) * cell, 5 * cell, 5 * cell, Qt::white);
        p.fillRect(off + (x + 2) * cell, off + (y + 2) * cell, 3 * cell, 3 * cell, Qt::black);
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Each cell advances the generator, skipped cells included, so the sequence depends
            // only on the cell's position in row order.
            seed = seed * 1103515245u + 12345u;
            // The three 8x8 corner zones (cells 0..7 and 13..20) stay white, so the finder squares
            // drawn afterwards sit on a clear margin.
            const bool corner = (x < 8 && y < 8) || (x > n - 9 && y < 8) || (x < 8 && y > n - 9);
            if (!corner && ((seed >> 16) & 1))
                p.fillRect(off + x * cell, off + y * cell, cell, cell, Qt::black);
        }
    // Drawn after the random cells, at cells (0,0), (14,0) and (0,14).
    finder(0, 0);
    finder(n - 7, 0);
    finder(0, n - 7);
    p.setPen(QColor(0, 128, 0));
    // The caption goes in the strip below the code, from y 200 to 240.
    p.drawText(QRect(0, 200, 200, 40), Qt::AlignCenter, QStringLiteral("微信扫一扫 购买函数库"));
    return pm;
}

} // namespace

// Read-only table model over the catalogue records, with six fixed columns and display text only.
class CatalogueGrid::Model : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;
    QVector<Download::CatalogueRecord> records;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // An empty catalogue still reports one row, so the grid shows one blank line; text() gives
        // empty strings for it.
        return parent.isValid() ? 0 : qMax(1, records.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 6; }
    QString text(int row, int column) const
    {
        if (row < 0 || row >= records.size())
            return QString();
        const Download::CatalogueRecord &r = records.at(row);
        switch (column) {
        case 0:
            // Column 0 is the 1-based position in the list, not a field of the record.
            return QString::number(row + 1);
        case 1:
            return r.title;
        case 2:
            return r.pay;
        case 3:
            return r.dem;
        case 4:
            return r.id;
        case 5:
            return r.buyurl;
        default:
            return QString();
        }
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return text(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Captions for columns 0 to 5, in the order text() uses.
        static const char *const captions[] = {"序号", "函数库名称", "价格", "备注", "系统编号", "购买链接"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 6)
            return QVariant();
        return QString::fromUtf8(captions[section]);
    }
    // Replacing the records inside a model reset makes attached views drop their selection and
    // read every row again.
    void reset(const QVector<Download::CatalogueRecord> &r)
    {
        beginResetModel();
        records = r;
        endResetModel();
    }
};

// The model is parented to the view and lives as long as it.
CatalogueGrid::CatalogueGrid(QWidget *parent) : QTableView(parent), model_(new Model(this))
{
    setModel(model_);
    // One height for every row: the view never measures rows, however many there are.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void CatalogueGrid::setRecords(const QVector<Download::CatalogueRecord> &records)
{
    model_->reset(records);
}

// Always at least 1, as the model counts an empty catalogue as one blank row.
int CatalogueGrid::rowCount() const
{
    return model_->rowCount();
}

// Reads straight from the model, so hidden columns such as the id still give their text.
QString CatalogueGrid::text(int row, int column) const
{
    return model_->text(row, column);
}

// Returned by reference, so whatever is stored before sb9Click runs is what it calls; the default
// starts the program again and then quits this instance.
std::function<void()> &Tsetkm::restartHook()
{
    static std::function<void()> hook = [] {
        platform::restartProgram();
        QCoreApplication::quit();
    };
    return hook;
}

Tsetkm::Tsetkm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("函数库下载"));
    resize(729, 437);
    // Owned by the dialog and used for the catalogue and the descriptor; the account check uses
    // its own manager.
    http_ = new QNetworkAccessManager(this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 2);
    topGroup = new QGroupBox(QStringLiteral("已下载的函数库列表"), this);
    auto *top = new QHBoxLayout(topGroup);
    cb1 = new QComboBox(topGroup);
    cb1->setEditable(false);
    SpeedButton4 = new QPushButton(QStringLiteral("关闭"), topGroup);
    top->addWidget(cb1, 1);
    top->addWidget(SpeedButton4);
    root->addWidget(topGroup);

    pc = new QTabWidget(this);
    root->addWidget(pc, 1);

    // Page 0: the catalogue.
    auto *page0 = new QWidget;
    auto *l0 = new QVBoxLayout(page0);
    ag1 = new CatalogueGrid(page0);
    ag1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ag1->setSelectionMode(QAbstractItemView::SingleSelection);
    ag1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ag1->verticalHeader()->setVisible(false);
    ag1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ag1->setColumnWidth(0, 40);
    ag1->setColumnWidth(1, 220);
    ag1->setColumnWidth(2, 50);
    ag1->setColumnWidth(3, 220);
    ag1->horizontalHeader()->setStretchLastSection(true);
    l0->addWidget(ag1, 1);
    auto *search = new QHBoxLayout;
    search->addWidget(new QLabel(QStringLiteral("请输入要查找函数库的关键字："), page0));
    Edit1 = new QLineEdit(page0);
    search->addWidget(Edit1, 1);
    dsb1 = new QPushButton(QStringLiteral("开始搜索服务器"), page0);
    sb1 = new QPushButton(QStringLiteral("从服务器获取所有函数库列表"), page0);
    sb30 = new QPushButton(QStringLiteral("开始下载选中行函数库"), page0);
    search->addWidget(dsb1);
    search->addWidget(sb1);
    search->addWidget(sb30);
    l0->addLayout(search);
    pc->addTab(page0, QStringLiteral("全部可供下载的函数库列表"));

    // Page 1: the downloads.
    auto *page1 = new QWidget;
    auto *l1 = new QVBoxLayout(page1);
    pb1 = new QProgressBar(page1);
    pb1->setFixedHeight(9);
    pb1->setTextVisible(false);
    l1->addWidget(pb1);
    lv1 = new QTreeWidget(page1);
    lv1->setColumnCount(6);
    lv1->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("下链链接"), QStringLiteral("状态"),
                          QStringLiteral("字节数"), QStringLiteral("已完成"), QStringLiteral("是否成功")});
    lv1->setRootIsDecorated(false);
    lv1->setUniformRowHeights(true);
    lv1->setAllColumnsShowFocus(true);
    lv1->setMouseTracking(true);
    lv1->setStyleSheet(QStringLiteral("QTreeWidget::item { border-right: 1px solid #d0d0d0; "
                                      "border-bottom: 1px solid #d0d0d0; }"));
    l1->addWidget(lv1, 1);
    auto *b1 = new QHBoxLayout;
    b1->addStretch(1);
    sbCancel = new QPushButton(QStringLiteral("取消下载"), page1);
    // Shown only while a worker runs (sb3Click shows it before start and hides it after each row).
    sbCancel->setVisible(false);
    sb3 = new QPushButton(QStringLiteral("开始下载"), page1);
    b1->addWidget(sbCancel);
    b1->addWidget(sb3);
    l1->addLayout(b1);
    pc->addTab(page1, QStringLiteral("开始下载"));

    // Page 2: the installation.
    auto *page2 = new QWidget;
    auto *l2 = new QHBoxLayout(page2);
    Memo1 = new QPlainTextEdit(page2);
    Memo1->setReadOnly(true);
    Memo1->setFixedWidth(465);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    l2->addWidget(Memo1);
    sb9 = new QPushButton(QStringLiteral("开始安装函数库"), page2);
    l2->addWidget(sb9, 0, Qt::AlignTop);
    l2->addStretch(1);
    pc->addTab(page2, QStringLiteral("数据处理"));

    // Page 3: the account check.
    auto *page3 = new QWidget;
    auto *l3 = new QHBoxLayout(page3);
    auto *left3 = new QVBoxLayout;
    accountGroup = new QGroupBox(QStringLiteral("请输入账号密码下载题库(如果无账号密码请你到淘宝购买本题库,"
                                                "购买后10分钟内就可取得下载账号密码)"),
                                 page3);
    auto *ag = new QHBoxLayout(accountGroup);
    ag->addWidget(new QLabel(QStringLiteral("用户账号:"), accountGroup));
    fe1 = new QLineEdit(accountGroup);
    ag->addWidget(fe1, 1);
    ag->addWidget(new QLabel(QStringLiteral("密码:"), accountGroup));
    fe2 = new QLineEdit(accountGroup);
    fe2->setEchoMode(QLineEdit::Password);
    ag->addWidget(fe2, 1);
    rb = new QPushButton(QStringLiteral("开始下载"), accountGroup);
    sbBuy = new QPushButton(QStringLiteral("到淘宝购买本函数库"), accountGroup);
    ag->addWidget(rb);
    ag->addWidget(sbBuy);
    left3->addWidget(accountGroup);
    choiceGroup = new QGroupBox(QStringLiteral("您当前需要下载购买的题库为:"), page3);
    auto *cg = new QHBoxLayout(choiceGroup);
    Label1 = new QLabel(choiceGroup);
    Label1->setStyleSheet(QStringLiteral("color: green;"));
    Label1->setTextFormat(Qt::PlainText); // the name comes from the server: never markup
    Label1->setTextInteractionFlags(Qt::NoTextInteraction);
    cg->addWidget(Label1);
    left3->addWidget(choiceGroup);
    Memo2 = new QPlainTextEdit(page3);
    Memo2->setReadOnly(true);
    Memo2->setPlainText(QStringList{QStringLiteral("对于需要收费的题库部分请用户点上方的到 淘宝购买本题库 "), QString(),
                                    QString(), QStringLiteral("您也可以用微信扫一扫右侧的二维码用微信红包的方式进行"),
                                    QStringLiteral("购买,购买后立马获得下载账号和密码"), QString(),
                                    QStringLiteral("软件并不贵,请支持我们以便我们开发更好的软件和制作更好"),
                                    QStringLiteral("更实用的函数库哦"), QString()}
                            .join(QLatin1Char('\n')));
    left3->addWidget(Memo2, 1);
    l3->addLayout(left3, 1);
    Image1 = new QLabel(page3);
    Image1->setFixedSize(200, 253);
    // The picture is drawn once here and held by the label.
    Image1->setPixmap(paymentCode());
    l3->addWidget(Image1, 0, Qt::AlignTop);
    pc->addTab(page3, QStringLiteral("下载用户验证"));

    stb1 = new QStatusBar(this);
    stb1->setSizeGripEnabled(false);
    // One text line plus padding, so the status bar never grows with its text.
    stb1->setFixedHeight(stb1->fontMetrics().height() + 10);
    stbPanel0 = new QLabel(QStringLiteral("说明:"), stb1);
    stbPanel1 = new QLabel(stb1);
    stbPanel1->setTextFormat(Qt::PlainText);
    stb1->addWidget(stbPanel0);
    stb1->addWidget(stbPanel1, 1);
    root->addWidget(stb1);

    // Enter in a field runs that field's command, never whichever button a dialog would pick.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // A search is started from Enter only while the button is enabled, so no second request starts
    // while fillCatalogue waits.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] {
        if (dsb1->isEnabled())
            dsb1Click();
    });
    connect(fe2, &QLineEdit::returnPressed, this, [this] {
        if (rb->isEnabled())
            rbClick();
    });
    connect(SpeedButton4, &QPushButton::clicked, this, &Tsetkm::SpeedButton4Click);
    connect(sb1, &QPushButton::clicked, this, &Tsetkm::sb1Click);
    connect(dsb1, &QPushButton::clicked, this, &Tsetkm::dsb1Click);
    connect(sb30, &QPushButton::clicked, this, &Tsetkm::sb30Click);
    connect(rb, &QPushButton::clicked, this, &Tsetkm::rbClick);
    connect(sbBuy, &QPushButton::clicked, this, &Tsetkm::buyClick);
    connect(sb3, &QPushButton::clicked, this, &Tsetkm::sb3Click);
    connect(sbCancel, &QPushButton::clicked, this, &Tsetkm::cancelClick);
    connect(sb9, &QPushButton::clicked, this, &Tsetkm::sb9Click);
}

Tsetkm::~Tsetkm()
{
    // Closing is refused while a worker runs; should the window go anyway, end the worker first
    // (its display steps need this thread, so keep serving events until it has ended).
    if (current_) {
        current_->cancel();
        while (current_ && !current_->isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Deleted only after the thread has finished; onWorkerEnd, which would otherwise delete
        // it, clears current_ first.
        delete current_.data();
    }
    // Aborting ends the nested loop in exchange, so the caller waiting there can return.
    if (activeReply_)
        activeReply_->abort();
}

// Working folder for downloads, with a trailing slash that moveFile and sb9Click rely on when they
// append a file name.
QString Tsetkm::mytm() const
{
    return Tmylib::getpath() + QStringLiteral("mytm/");
}

int Tsetkm::visiblePage() const
{
    return pc->currentIndex();
}

// Example: showOnly(2) shows and selects tab 2, then hides tabs 0, 1 and 3.
void Tsetkm::showOnly(int page)
{
    // The new page shows and is current before the others hide, so the tab bar never has to
    // pick a current page of its own.
    pc->setTabVisible(page, true);
    pc->setCurrentIndex(page);
    for (int i = 0; i < pc->count(); ++i)
        if (i != page)
            pc->setTabVisible(i, false);
}

void Tsetkm::clearGrid()
{
    ag1->clear();
}

// Starts a fresh session: resets the counters and the download rows, reloads the installed list
// and returns to the catalogue page.
void Tsetkm::myini()
{
    clearGrid();
    // The id column is only hidden: sb30Click still reads it through the grid's text().
    ag1->setColumnHidden(4, true);
    iscon = 1;
    skipped = finished = started = total = 0;
    lv1->clear();
    // Byte counts get room for eight digits in this font.
    const int widths[] = {40, 260, 60, 80, 80, 80};
    for (int i = 0; i < 6; ++i)
        lv1->setColumnWidth(i, widths[i]);
    showOnly(0);
    gettklist();
    fe1->clear();
    fe2->clear();
    Edit1->clear();
}

// Tells the user the installed-library list is missing and opens the server's start page.
void Tsetkm::missingCatalogue()
{
    platform::messageBox(this, Catalogue::missingMessage(), QStringLiteral("提示"));
    platform::openUrl(QUrl(Settings::serverBase() + QStringLiteral("/")));
}

// Blank names are left out, so the combo lists only named entries of the installed-library list.
void Tsetkm::gettklist()
{
    cb1->clear();
    if (!Catalogue::exists()) {
        missingCatalogue();
        return;
    }
    for (const CatalogueEntry &e : Catalogue::read()) {
        const QString name = trimText(e.kmname);
        if (!name.isEmpty())
            cb1->addItem(name);
    }
}

// Each request goes to the configured server base plus path, and declares a GB2312 form body.
QNetworkRequest Tsetkm::request(const QString &path) const
{
    QNetworkRequest req(QUrl(Settings::serverBase() + path));
    req.setHeader(QNetworkRequest::ContentTypeHeader,
                  QStringLiteral("application/x-www-form-urlencoded; charset=gb2312"));
    return req;
}

// Runs one request to its end in a nested event loop and returns either the body or an error text.
// While it waits, activeReply_ names the reply, so closing the window can abort it and the caller
// then checks closing_. connectMs of 0 sets no connect bound.
Tsetkm::Reply Tsetkm::exchange(QNetworkAccessManager *nam, QNetworkRequest req, const QByteArray *post, int timeoutMs,
                               int connectMs)
{
    req.setTransferTimeout(timeoutMs);
    // Uncompressed replies only: a compressing server would send no length.
    req.setRawHeader("Accept-Encoding", "identity");
    if (!req.hasRawHeader("Accept-Charset"))
        req.setRawHeader("Accept-Charset", "gb2312");
    QNetworkReply *reply = post ? nam->post(req, *post) : nam->get(req);
    activeReply_ = reply;
    bool tooBig = false;
    QEventLoop loop;
    // Once more than maxReplyBytes have come in the reply is aborted; tooBig makes the abort
    // happen only once.
    connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        if (received > maxReplyBytes && !tooBig) {
            tooBig = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The connect phase has its own bound: the request must have gone out within connectMs.
    QTimer connectTimer;
    bool connectTimedOut = false;
    if (connectMs > 0) {
        connectTimer.setSingleShot(true);
        connect(&connectTimer, &QTimer::timeout, &loop, [&] {
            connectTimedOut = true;
            reply->abort();
        });
        connect(reply, &QNetworkReply::uploadProgress, &connectTimer, [&](qint64 sent, qint64) {
            if (sent > 0)
                connectTimer.stop();
        });
        connect(reply, &QNetworkReply::metaDataChanged, &connectTimer, &QTimer::stop);
        connectTimer.start(connectMs);
    }
    // A reply that has already finished would never emit finished again, and exec would then wait
    // forever.
    if (!reply->isFinished())
        loop.exec();
    connectTimer.stop();
    Reply out;
    // The reason this code aborted takes precedence over the abort error the reply then reports.
    if (connectTimedOut) {
        out.error = QStringLiteral("连接服务器超时");
    } else if (tooBig) {
        out.error = QStringLiteral("服务器的回复过长，已放弃读取");
    } else {
        // The body is read before the error check, but callers look at error first.
        out.body = reply->readAll();
        if (reply->error() != QNetworkReply::NoError)
            out.error = reply->errorString();
    }
    activeReply_ = nullptr;
    reply->deleteLater();
    return out;
}

// Fetches the catalogue: all libraries, or only those matching the keyword when search is true (an
// empty keyword asks for all).
void Tsetkm::fillCatalogue(bool search)
{
    // While a request runs no other request can be started from this page.
    const QList<QPushButton *> buttons{sb1, dsb1, sb30};
    for (QPushButton *b : buttons)
        b->setEnabled(false);
    // Every return that keeps the window open re-enables the buttons; the closing_ returns leave
    // them, as the window is going away.
    auto done = [&] {
        for (QPushButton *b : buttons)
            b->setEnabled(true);
    };
    clearGrid();
    QString keyword;
    if (search) {
        const QString k = trimText(Edit1->text());
        if (k.isEmpty()) {
            platform::showMessage(this, QStringLiteral("请输入要搜索的关键字哦"));
            done();
            return;
        }
        keyword = Download::keywordValue(k);
    }
    const QByteArray body = Download::formBody({{QStringLiteral("keyword"), keyword}});
    QNetworkRequest req = request(QStringLiteral("/dt/getfunlib.asp"));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const Reply r = exchange(http_, req, &body, kTimeoutMs);
    // Set when the window was closed during the request; from here on no widget is touched.
    if (closing_)
        return;
    // A list-all failure shows no error text here; its empty body then leads to the general server
    // message below.
    if (search && !r.error.isEmpty())
        platform::showMessage(this, r.error);
    // A reply of the largest size holds over 200,000 sections: it is decoded and read on a
    // worker thread while the window keeps serving its events, and the grid shows the records
    // as they are.
    enum class Outcome { Records, NoData, Empty } outcome = Outcome::Records;
    QVector<Download::CatalogueRecord> records;
    {
        // A failed request is read as an empty body, which ends as Outcome::Empty.
        const QByteArray bytes = r.error.isEmpty() ? r.body : QByteArray();
        const QString iniPath = Tmylib::getpath() + QStringLiteral("myget.ini");
        // The body and path are copied into the thread, while outcome and records are written
        // through references that stay valid because the thread is waited for before this block
        // ends.
        QScopedPointer<QThread> reader(QThread::create([&outcome, &records, bytes, iniPath] {
            const QString text = trimText(lexorin::fromGbk(bytes));
            // The no-data answer is recognised before the empty check, so it gets its own message.
            if (Download::isNoData(text))
                outcome = Outcome::NoData;
            else if (text.isEmpty())
                outcome = Outcome::Empty;
            else
                records = Download::readCatalogue(text, iniPath);
        }));
        QEventLoop wait;
        connect(reader.data(), &QThread::finished, &wait, &QEventLoop::quit);
        reading_ = true;
        reader->start();
        // The nested loop keeps the window responsive during the read; reading_ lets a close mark
        // closing_ meanwhile.
        wait.exec();
        // Makes sure run() has returned before QScopedPointer destroys the thread object.
        reader->wait();
        reading_ = false;
    }
    if (closing_)
        return;
    if (outcome == Outcome::NoData) {
        done();
        platform::showMessage(this, QStringLiteral("未找到任何数据"));
        return;
    }
    if (outcome == Outcome::Empty) {
        done();
        platform::showMessage(this, msgServerError());
        return;
    }
    ag1->setRecords(records);
    // Row 1 is current, as the grid shows it: choosing needs no click first.
    if (!records.isEmpty())
        ag1->selectRow(0);
    done();
}

void Tsetkm::sb1Click()
{
    fillCatalogue(false);
}

void Tsetkm::dsb1Click()
{
    fillCatalogue(true);
}

// Reads the selected row's cells from the model; with nothing selected every cell is empty and the
// empty-name message follows. selid and buyurl are stored even if the user then declines.
void Tsetkm::sb30Click()
{
    sb30->setEnabled(false);
    const QModelIndexList rows = ag1->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    auto cell = [&](int c) { return row >= 0 ? ag1->text(row, c) : QString(); };
    const QString dem = cell(3), name = cell(1), id = cell(4), link = cell(5);
    const QString price = Download::priceText(cell(2));
    // selid goes into the account check, buyurl into buyClick.
    selid = id;
    buyurl = link;
    if (trimText(dem) == QStringLiteral("暂未开放下载")) {
        platform::showMessage(this, QStringLiteral("该函数库暂未开放下载,请联系客服询问一下详情吧!"));
    } else if (trimText(name).isEmpty()) {
        platform::showMessage(this, QStringLiteral("您没有选定任何要下载的题库哦"));
    } else if (trimText(id).isEmpty()) {
        platform::showMessage(this, QStringLiteral("系统出错,无法下载选定的题库,请联系客服人员或开发商,联系QQ:123456"));
    } else if (platform::askYesNo(this, QStringLiteral("确定要下载选定的题库") + name, QStringLiteral("下载确认"))) {
        Label1->setText(name + QStringLiteral("   该题库售价为:") + price);
        pubkmname = name;
        showOnly(3);
    }
    sb30->setEnabled(true);
}

void Tsetkm::buyClick()
{
    const QString link = trimText(buyurl);
    if (link.isEmpty())
        return;
    // Only a web address goes to the desktop: anything else could start a program.
    if (!Download::isWebAddress(link)) {
        platform::showMessage(this, QStringLiteral("购买链接无效,请联系客服QQ或微信哦"));
        return;
    }
    platform::openUrl(QUrl(link, QUrl::StrictMode));
}

void Tsetkm::rbClick()
{
    if (trimText(fe1->text()).isEmpty()) {
        platform::showMessage(this, QStringLiteral("尚未输入用户名"));
        fe1->setFocus();
        return;
    }
    if (trimText(fe2->text()).isEmpty()) {
        platform::showMessage(this, QStringLiteral("尚未输入密码"));
        return;
    }
    // Stays disabled while the exchange runs, so a second Enter or click sends nothing.
    rb->setEnabled(false);
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    const QByteArray body = Download::formBody({{QStringLiteral("password"), fe2->text()},
                                                {QStringLiteral("name"), fe1->text()},
                                                {QStringLiteral("selid"), selid}});
    const Reply r = exchange(&nam, request(QStringLiteral("/dt/getfunbuy.asp")), &body, kAccountReadMs, kTimeoutMs);
    if (closing_)
        return;
    rb->setEnabled(true);
    if (!r.error.isEmpty()) {
        platform::showMessage(this, r.error);
        return;
    }
    const QString reply = lexorin::fromGbk(r.body);
    // Both trims let surrounding spaces pass: " ok|..." trims to "ok|...", whose first two
    // characters are "ok".
    if (trimText(trimText(reply).left(2)) != QLatin1String("ok")) {
        platform::showMessage(this, reply); // shown as plain text, whatever it holds
        return;
    }
    const int bar = reply.indexOf(QLatin1Char('|'));
    const QString address = bar < 0 ? QString() : trimText(reply.mid(bar + 1));
    // The descriptor is fetched only from a web address.
    if (address.isEmpty() || !Download::isWebAddress(address)) {
        platform::showMessage(this, QStringLiteral("出错啦!请联系客服QQ或微信哦"));
        return;
    }
    QNetworkRequest req{QUrl(address, QUrl::StrictMode)};
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The descriptor is fetched twice at most; after a second failure the error is shown and
    // whatever body came back still goes to mydownfile2.
    Reply d = exchange(http_, req, nullptr, kTimeoutMs);
    if (closing_)
        return;
    if (!d.error.isEmpty()) {
        d = exchange(http_, req, nullptr, kTimeoutMs);
        if (closing_)
            return;
        if (!d.error.isEmpty())
            platform::showMessage(this, QStringLiteral("出错啦!") + d.error + QStringLiteral("请联系客服QQ或微信哦"));
    }
    // The descriptor is cut to 65535 characters before it is read.
    mydownfile2(lexorin::fromGbk(d.body).left(kMaxDescriptorChars));
    // A descriptor that gave no file (told by its reader) leaves nothing to download.
    if (lv1->topLevelItemCount() == 0)
        return;
    // Moves to the downloads page and starts them without another click.
    showOnly(1);
    sb3Click();
}

// The row number is the row count after insertion, so rows are numbered from 1 in the order added.
void Tsetkm::addRow(const QString &url)
{
    auto *item = new QTreeWidgetItem(lv1);
    item->setText(0, QString::number(lv1->topLevelItemCount()));
    item->setText(1, url);
    ++total;
}

// Rows are added even when the descriptor did not read cleanly, but then no checksums are kept,
// and sha256s.value(i) gives an empty string, so those workers check none. An empty date leaves
// the previous pubver.
void Tsetkm::mydownfile2(const QString &text)
{
    const Download::Descriptor d = Download::readDescriptor(text);
    if (!d.date.isEmpty())
        pubver = d.date;
    mdbname = d.mdbname;
    for (const QString &url : d.rows())
        addRow(url);
    sha256s = d.ok ? d.sha256 : QStringList();
    if (!d.ok)
        platform::showMessage(this, QStringLiteral("数据解析出错,请联系客服QQ123456或微信号"));
}

// The working folder is created only when there is something to download.
void Tsetkm::newdown()
{
    if (lv1->topLevelItemCount() > 0)
        Tmylib::mycreate(Tmylib::getpath(), QStringLiteral("mytm"));
}

// Counts every row whose status is not "down ok": failed rows, rows refused by sb3Click and rows
// never started.
int Tsetkm::failedRows() const
{
    int failed = 0;
    for (int i = 0; i < lv1->topLevelItemCount(); ++i)
        failed += lv1->topLevelItem(i)->text(2) != QLatin1String("down ok");
    return failed;
}

// Row 0 carries the library's database (sb9Click classes row 0 by index), so its status decides
// whether anything can be installed.
bool Tsetkm::databaseArrived() const
{
    const QTreeWidgetItem *first = lv1->topLevelItem(0);
    return first && first->text(2) == QLatin1String("down ok");
}

// Works in two modes chosen by the button text: after downloads it reads "下一步" and leads to the
// installation page; otherwise it downloads the rows one at a time. Each row starts a worker, then
// serves events until the worker has reported and ended, then records the target it finished.
void Tsetkm::sb3Click()
{
    if (sb3->text() == QStringLiteral("下一步")) {
        showOnly(2);
        sb9->setVisible(true);
        const int failed = failedRows();
        if (failed == 0) {
            stbPanel1->setText(QStringLiteral("全部数据已下载完毕，请点击升级数据按钮进行升级"));
            Memo1->setPlainText(QStringLiteral("全部数据已下载完毕，请点击升级数据按钮进行处理"));
        } else {
            const QString text = QStringLiteral("有%1个文件下载失败，请点击升级数据按钮安装已下载的文件").arg(failed);
            stbPanel1->setText(text);
            Memo1->setPlainText(text);
        }
        return;
    }
    // Events served below can bring a second click here while a worker runs; it is ignored.
    if (workerRunning())
        return;
    stbPanel1->setText(QStringLiteral("正在下载数据，请稍后..."));
    newdown();
    sb3->setEnabled(false);
    cancelled_ = false;
    for (int i = 0; i < lv1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = lv1->topLevelItem(i);
        const QString target = Download::targetPath(mytm(), item->text(1));
        // Any row that already has a status, success or failure, is skipped, so each row gets at
        // most one attempt.
        if (!trimText(item->text(2)).isEmpty()) {
            ++skipped;
            continue;
        }
        // A file a finished row wrote is never deleted or replaced by a later row.
        if (!target.isEmpty() && completedTargets_.contains(target)) {
            item->setText(2, QStringLiteral("下载出错"));
            ++skipped;
            continue;
        }
        // iscon is set back to 1 by Threaddone2 or onWorkerEnd, and current_ is cleared by
        // onWorkerEnd.
        iscon = 0;
        ++started;
        auto *w = new Tmydown(this, pb1, trimText(item->text(1)), target, item, sha256s.value(i));
        // Blocking: the worker thread stops in its emit until Threaddone2 has run on this thread.
        connect(w, &Tmydown::threadDone, this, &Tsetkm::Threaddone2, Qt::BlockingQueuedConnection);
        // Queued to this thread, so onWorkerEnd runs only after run() has returned.
        connect(w, &QThread::finished, this, [this, w] { onWorkerEnd(w); }, Qt::QueuedConnection);
        current_ = w;
        sbCancel->setVisible(true);
        sbCancel->setEnabled(true);
        w->start();
        // Sleeps until events come; it leaves only after onWorkerEnd, which clears current_, so
        // each row's worker has ended before the next starts.
        while (iscon == 0 || current_)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The status was written by onWorkerEnd through the worker's onthreadterm.
        if (!target.isEmpty() && item->text(2) == QLatin1String("down ok"))
            completedTargets_.insert(target);
        sbCancel->setVisible(false);
        // A cancel ends the loop after the current row; the later rows keep no status.
        if (cancelled_)
            break;
    }
    sb3->setEnabled(true);
    if (cancelled_) {
        stbPanel1->setText(QStringLiteral("下载已取消"));
        return;
    }
    const int failed = failedRows();
    if (failed == 0) {
        platform::showMessage(this, QStringLiteral("全部下载完毕"));
        stbPanel1->setText(QStringLiteral("全部数据已下载完毕，请点击下一步按钮进行升级"));
        sb3->setText(QStringLiteral("下一步"));
        return;
    }
    // Other files may be missing and installation still go on, but not the database in row 0.
    if (!databaseArrived()) {
        // Without the library's database there is nothing to install: no way on to installing.
        const QString text = QStringLiteral("有%1个文件下载失败，函数库文件没有下载完整，无法安装，请关闭窗口后重新下载")
                                 .arg(failed);
        platform::showMessage(this, text);
        stbPanel1->setText(text);
        return;
    }
    platform::showMessage(this, QStringLiteral("有%1个文件下载失败，其余文件已下载完毕").arg(failed));
    stbPanel1->setText(QStringLiteral("有%1个文件下载失败，请点击下一步按钮安装已下载的文件").arg(failed));
    sb3->setText(QStringLiteral("下一步"));
}

// Runs while the worker waits in its emit. Only the current worker counts; the interruption
// request comes after its transfer has already returned.
void Tsetkm::Threaddone2(Tmydown *worker)
{
    if (current_ && worker == current_) {
        iscon = 1;
        worker->requestInterruption();
    }
}

// onthreadterm writes the final status that failedRows and databaseArrived read. wait() makes sure
// run() has returned before the worker is released.
void Tsetkm::onWorkerEnd(Tmydown *worker)
{
    worker->onthreadterm();
    ++finished;
    worker->wait();
    if (current_ == worker) {
        current_ = nullptr;
        iscon = 1;
    }
    worker->deleteLater();
}

// cancelled_ makes sb3Click stop after this row; the worker notices the request while waiting and
// ends as failed.
void Tsetkm::cancelClick()
{
    if (!current_)
        return;
    cancelled_ = true;
    sbCancel->setEnabled(false);
    current_->cancel();
}

// Closing is refused while a worker runs. A pending exchange is aborted and a pending catalogue
// read is left to finish, and in both cases closing_ makes the waiting code return without
// touching widgets.
void Tsetkm::SpeedButton4Click()
{
    if (workerRunning()) {
        platform::showMessage(this, QStringLiteral("正在下载中暂时不能关闭"));
        return;
    }
    if (activeReply_) {
        closing_ = true;
        activeReply_->abort();
    }
    if (reading_)
        closing_ = true;
    QDialog::reject();
}

// Escape and the window's close button both come here, so they follow the same rules as the close
// button.
void Tsetkm::reject()
{
    SpeedButton4Click();
}

// Copies a downloaded file from the working folder into the named folder under the program path.
// An existing target is never overwritten; the source is removed either way, and the result is
// true only when the copy was made.
bool Tsetkm::moveFile(const QString &folder, const QString &name)
{
    Tmylib::mycreate(Tmylib::getpath(), folder);
    const QString from = mytm() + name;
    const QString to = Tmylib::getpath() + folder + QLatin1Char('/') + name;
    bool ok = false;
    if (!QFileInfo::exists(to))
        ok = QFile::copy(from, to);
    QFile::remove(from);
    return ok;
}

// The extension argument is not used; pictures go to pubpic.
void Tsetkm::copypic(const QString &name, const QString &)
{
    moveFile(QStringLiteral("pubpic"), name);
}

void Tsetkm::copyhtm(const QString &name, const QString &)
{
    moveFile(QStringLiteral("pubhtm"), name);
}

void Tsetkm::copyother(const QString &name, const QString &)
{
    moveFile(QStringLiteral("other"), name);
}

// Empties a folder, by default the working folder, and leaves the folder itself. A path under 5
// characters is refused and counts as done. Each entry goes to the trash where the volume has one
// and is deleted where it has none; the result is false if any deletion failed.
bool Tsetkm::mydelpath(const QString &path)
{
    QString p = trimText(path);
    if (p.isEmpty())
        p = mytm();
    if (p.size() < 5)
        return true;
    QDir dir(p);
    if (!dir.exists())
        return true;
    bool ok = true;
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : entries) {
        if (QFile::moveToTrash(fi.absoluteFilePath()))
            continue;
        // No trash on this volume: these are the program's own working files.
        const bool removed = fi.isDir() && !fi.isSymLink() ? QDir(fi.absoluteFilePath()).removeRecursively()
                                                            : QFile::remove(fi.absoluteFilePath());
        ok = ok && removed;
    }
    return ok;
}

void Tsetkm::writeini(const QString &kmname, const QString &mdb, const QString &ver)
{
    if (!Catalogue::exists()) {
        missingCatalogue();
        return;
    }
    // An empty result from Catalogue::add means the list could not be written.
    if (Catalogue::add(kmname, mdb, ver).isEmpty())
        platform::showMessage(this, QStringLiteral("无法写入已安装函数库列表mytklib.ini,请检查程序文件夹是否可写"));
}

// Installs the downloaded library: it checks that the database arrived and can be read, copies
// each downloaded file by its kind and clears the working folder. It then registers the library
// unless it was already installed, and restarts the program.
void Tsetkm::sb9Click()
{
    // mdbname becomes part of the installed file's path, so only a plain file name is accepted.
    const bool dbOk = databaseArrived() && Download::isPlainFileName(mdbname);
    if (!dbOk) {
        // A library whose database did not arrive whole is neither installed nor catalogued.
        Memo1->appendPlainText(QStringLiteral("函数库文件没有下载完整,未安装任何数据"));
        sb9->setVisible(false);
        platform::showMessage(this, QStringLiteral("函数库文件没有下载完整,未安装也未登记该函数库,请关闭窗口后重新下载"));
        return;
    }
    // Only a library the program can read is installed: right password, sound file, its tables.
    const QString dbFile = mytm() + Download::fileNameOf(lv1->topLevelItem(0)->text(1));
    QString why;
    // The readability check applies only when row 0 is classed as the database by its extension.
    if (Download::kindOf(0, Download::extensionOf(dbFile)) == Download::FileKind::Database
        && !LibFile::isLibrary(dbFile, &why)) {
        Memo1->appendPlainText(QStringLiteral("下载的函数库文件无法读取,未安装任何数据"));
        sb9->setVisible(false);
        platform::showMessage(this, QStringLiteral("下载的函数库文件不是可用的函数库(") + why
                                        + QStringLiteral("),未安装也未登记该函数库,请联系客服QQ或微信哦"));
        return;
    }
    bool already = false;
    for (int i = 0; i < lv1->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = lv1->topLevelItem(i);
        if (item->text(2) != QLatin1String("down ok"))
            continue;
        const QString name = Download::fileNameOf(item->text(1));
        if (!Download::isPlainFileName(name))
            continue;
        const QString ext = Download::extensionOf(name);
        switch (Download::kindOf(i, ext)) {
        case Download::FileKind::Database: {
            Tmylib::mycreate(Tmylib::getpath(), QStringLiteral("syslib"));
            // Example: mdbname "abc" installs as syslib/abc.lib under the program path.
            const QString target = Tmylib::getpath() + QStringLiteral("syslib/") + mdbname + QStringLiteral(".lib");
            // An installed library may hold the user's own edits: it is kept.
            if (QFileInfo::exists(target))
                already = true;
            else
                QFile::copy(mytm() + name, target);
            break;
        }
        case Download::FileKind::Picture:
            copypic(name, ext);
            break;
        case Download::FileKind::Page:
            copyhtm(name, ext);
            break;
        case Download::FileKind::Other:
            copyother(name, ext);
            break;
        }
    }
    // The working folder is emptied even of files that were not installed, so a new download
    // starts clean.
    mydelpath();
    // A library already present is neither copied over nor registered again.
    if (!already)
        writeini(pubkmname, mdbname, pubver);
    Memo1->appendPlainText(QStringLiteral("数据处理完毕,正在刷新已下载函数库列表"));
    sb9->setVisible(false);
    gettklist();
    if (already) {
        platform::showMessage(this, QStringLiteral("该函数库已经安装过了,已保留原有的函数库文件(其中可能有您修改过的内容),未重复登记"));
        return;
    }
    platform::showMessage(this, QStringLiteral("函数库下载完毕,重启软件始可生效"));
    // The dialog closes before the hook starts the program again.
    accept();
    restartHook()();
}
