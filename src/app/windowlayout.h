#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

class QSplitter;
class QWidget;

// The layout the user leaves the main window in, kept in lexorin.ini between runs:
//   [layout] window=x,y,width,height (the normal, unmaximised place), maximized=1|0,
//            and one key per page splitter holding its part sizes ("214,700").
// Nothing stored (the first start) leaves the window to open maximised as always.
class WindowLayout : public QObject
{
    Q_OBJECT
public:
    // Reads what lexorin.ini holds.
    explicit WindowLayout(QObject *parent = nullptr);

    // Keeps this splitter's place under `key`: it takes the stored sizes now, and each move
    // the user makes is noted.
    void keep(QSplitter *splitter, const QString &key);

    // The stored normal place of the window, or an invalid rectangle when none is stored or
    // it would not show on `available` (a screen that has gone since).
    QRect windowGeometry(const QRect &available) const;
    bool maximized() const { return maximized_; }

    // Notes the window's place and state and writes everything to lexorin.ini; false when the
    // file cannot be written.
    bool save(const QWidget *window);

private:
    QRect geometry_;
    bool maximized_ = true;
    QHash<QString, QList<int>> splitters_;
};
