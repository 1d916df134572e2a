#pragma once
#include <QMetaType>
#include <QString>

namespace search {

// Where a found function or article lives: enough for the page that owns it to show it. Quick
// find, and every later way of finding something, opens its hits through the main window with
// one of these.
struct Hit {
    enum Kind { Library, User, Article };
    Kind kind = Library;
    QString library;      // Library: the base name of the library file (mdbname in mytklib.ini)
    int userLibrary = 0;  // User: the library's number, counted from 1 (userfunN)
    qint64 article = -1;  // Article: the id in mydoc
    QString name;         // the function's name or the article's title
};

} // namespace search

Q_DECLARE_METATYPE(search::Hit)
