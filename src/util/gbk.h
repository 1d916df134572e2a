#pragma once
#include <QByteArray>
#include <QString>

namespace lexorin {

// Code page 936 exactly: U+20AC <-> 0x80, and every character GBK cannot hold
// (including invisible ones a converter would drop) becomes one '?'.
QByteArray toGbk(const QString &s);
// Bytes that are not valid GBK decode to U+FFFD, never to nothing.
QString fromGbk(const QByteArray &b);

} // namespace lexorin
