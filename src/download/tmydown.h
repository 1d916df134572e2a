#pragma once
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

class QProgressBar;
class QTreeWidgetItem;

// The download worker: one thread per file. It owns its own network access, streams the body
// into a temporary file beside the target and gives the file its name only once every
// announced byte has arrived (and matched the expected SHA-256, when one is given). Every change
// of a control is handed to the UI thread as a blocking call; the end of the transfer is told by
// the completion signal, which is also delivered blocking. The creator connects the signals,
// then calls start().
class Tmydown : public QThread
{
    Q_OBJECT
public:
    // oldhandle: an object living on the UI thread (the download window) that runs the display
    // steps. pb1 and chen may be null (no screen).
    Tmydown(QObject *oldhandle, QProgressBar *pb1, const QString &furl, const QString &sfile,
            QTreeWidgetItem *chen, const QString &sha256 = QString());
    ~Tmydown() override;

    // Asks the transfer to end; it then ends as a failed one.
    void cancel() { requestInterruption(); }
    // True once the file stands under its final name.
    bool completed() const { return completed_; }

    // Written by the worker, read by the display steps (which run while the worker waits).
    qint64 flen = 0;
    qint64 alen = 0;
    QTreeWidgetItem *chen;
    int ISERR = 0;
    QProgressBar *pb1;
    qint64 myps = 0;
    QString furl;
    QString sfile;
    QObject *oldhandle;
    QString sha256;

    // Display steps, run on the UI thread.
    void lvshow();
    void lvshow2();
    void lvshow3();
    void showstaus();
    void showpb();
    // Run on the UI thread once the thread has ended.
    void onthreadterm();

    // Read time-out of a transfer (no data for this long ends it).
    static constexpr int readTimeoutMs = 180000;

signals:
    // The completion signal; connect it blocking so the worker goes on only after the handler.
    void threadDone(Tmydown *worker);

protected:
    void run() override;

private:
    void HttpDownLoad(const QString &url, const QString &file);
    void IdHTTP1WorkBegin(qint64 size);
    void onUi(const std::function<void()> &step);
    int scaled(qint64 bytes) const;

    std::atomic<bool> completed_{false};
    int shift_ = 0; // progress bar units: bytes >> shift_, so the range fits an int
};
