#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>

class QTabWidget;
class QWidget;

// The ten notice texts the main window shares with the notice worker: the worker writes into
// the same array, the main window reads it only after the worker has ended.
using NoticeSlots = std::array<QString, 10>;

// The main window's state that the pages share. The main window owns one and hands it to each
// page, so a page reaches the frame through this object and never through the window's class.
class MainState : public QObject
{
    Q_OBJECT
public:
    explicit MainState(QObject *parent = nullptr) : QObject(parent) {}

    QString pubconn = QStringLiteral("funlib"); // base name of the library file in syslib/
    QString publb;                              // category table in use ("xelb", "userlb"N)
    QString pubfunlib;                          // function table in use ("xefun", "userfun"N)
    QStringList tliblist;                       // base names, aligned with the library chooser
    std::shared_ptr<NoticeSlots> notices;       // made by the main window when it is created

    // Paging and search state of the code library.
    QString nowkey;
    QString nowse;
    int mytotal = 0;
    int PageNo = 1;
    int PageCount = 0;
    int docid = -1;

    // What pages need of the frame: the owner of the windows and boxes they open, and the page
    // control whose pages only the program selects.
    QWidget *window = nullptr;
    QTabWidget *pc1 = nullptr;

    // A fresh notice array: slot 0 "127.0.0.1", the others empty.
    static std::shared_ptr<NoticeSlots> newNotices()
    {
        auto n = std::make_shared<NoticeSlots>();
        (*n)[0] = QStringLiteral("127.0.0.1");
        return n;
    }
};
