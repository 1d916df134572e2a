#pragma once
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

#include "download/protocol.h"

#include <QTableView>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class Tmydown;

// The catalogue grid: its rows are read straight from the records, so a catalogue of any size
// shows at once. Without records it shows one empty, unnumbered row. Column 0 numbers the rows;
// columns 1 to 5 are title, price, remark, system id and buy link.
class CatalogueGrid : public QTableView
{
public:
    explicit CatalogueGrid(QWidget *parent = nullptr);
    void setRecords(const QVector<Download::CatalogueRecord> &records);
    void clear() { setRecords({}); }
    int rowCount() const;
    QString text(int row, int column) const;

private:
    class Model;
    Model *model_;
};

// The library download window: the server's catalogue (page 0), the account check (page 3),
// the downloads (page 1) and the installation (page 2). Only one page shows at a time.
class Tsetkm : public QDialog
{
    Q_OBJECT
public:
    explicit Tsetkm(QWidget *parent = nullptr);
    ~Tsetkm() override;

    // Top.
    QGroupBox *topGroup;          // "已下载的函数库列表"
    QComboBox *cb1;               // installed libraries (read-only)
    QPushButton *SpeedButton4;    // "关闭"
    QTabWidget *pc;               // the four pages
    QStatusBar *stb1;
    QLabel *stbPanel0;            // "说明:"
    QLabel *stbPanel1;            // free text

    // Page 0 "全部可供下载的函数库列表".
    CatalogueGrid *ag1;
    QLineEdit *Edit1;
    QPushButton *dsb1;            // "开始搜索服务器"
    QPushButton *sb1;             // "从服务器获取所有函数库列表"
    QPushButton *sb30;            // "开始下载选中行函数库"

    // Page 1 "开始下载".
    QProgressBar *pb1;
    QTreeWidget *lv1;
    QPushButton *sb3;             // "开始下载" / "下一步"
    QPushButton *sbCancel;        // "取消下载", shown while a worker runs

    // Page 2 "数据处理".
    QPlainTextEdit *Memo1;
    QPushButton *sb9;             // "开始安装函数库"

    // Page 3 "下载用户验证".
    QGroupBox *accountGroup;
    QLineEdit *fe1;               // account
    QLineEdit *fe2;               // password, hidden while typed
    QPushButton *rb;              // "开始下载"
    QPushButton *sbBuy;           // "到淘宝购买本函数库"
    QGroupBox *choiceGroup;       // "您当前需要下载购买的题库为:"
    QLabel *Label1;
    QPlainTextEdit *Memo2;
    QLabel *Image1;               // payment QR code

    // Window state.
    QString selid;
    QString buyurl;
    QString pubkmname;
    QString mdbname;
    QString pubver;
    int iscon = 1;
    QStringList sha256s;          // expected checksums per download row (may be empty)
    // Counters kept for information only.
    int skipped = 0;
    int finished = 0;
    int started = 0;
    int total = 0;

    void myini();
    void gettklist();
    void sb1Click();
    void dsb1Click();
    void sb30Click();
    void rbClick();
    void buyClick();
    void mydownfile2(const QString &text);
    void sb3Click();
    void newdown();
    void Threaddone2(Tmydown *worker);
    void SpeedButton4Click();
    void cancelClick();
    void sb9Click();
    void copypic(const QString &name, const QString &ext);
    void copyhtm(const QString &name, const QString &ext);
    void copyother(const QString &name, const QString &ext);
    bool mydelpath(const QString &path = QString());
    void writeini(const QString &kmname, const QString &mdb, const QString &ver);

    bool workerRunning() const { return !current_.isNull(); }
    bool requestRunning() const { return !activeReply_.isNull(); }
    // Which page shows (the others are hidden).
    int visiblePage() const;

    // The restart after an installation: start the program's own executable detached, then
    // quit. Tests replace it.
    static std::function<void()> &restartHook();
    // Largest reply accepted from the server for a catalogue or a descriptor.
    static constexpr qint64 maxReplyBytes = 4 << 20;

protected:
    void reject() override;

private:
    struct Reply {
        QByteArray body;
        QString error; // empty on success
    };
    // Runs one exchange while the window keeps serving its events.
    // timeoutMs bounds every silence; connectMs, when given, the time until the request is sent.
    Reply exchange(QNetworkAccessManager *nam, QNetworkRequest req, const QByteArray *post, int timeoutMs,
                   int connectMs = 0);
    QNetworkRequest request(const QString &path) const;
    QString mytm() const;
    void showOnly(int page);
    void fillCatalogue(bool search);
    // Download rows that did not end "down ok", and whether row 1 (the database) did.
    int failedRows() const;
    bool databaseArrived() const;
    void clearGrid();
    void addRow(const QString &url);
    bool moveFile(const QString &folder, const QString &name);
    void onWorkerEnd(Tmydown *worker);
    void missingCatalogue();

    QNetworkAccessManager *http_;    // the window's client: catalogue and descriptor
    QPointer<QNetworkReply> activeReply_;
    QPointer<Tmydown> current_;
    bool closing_ = false;
    bool cancelled_ = false;
    bool reading_ = false; // a catalogue reply is being read
    QSet<QString> completedTargets_; // files in mytm that finished rows wrote
};
