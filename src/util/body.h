#pragma once
#include <QByteArray>
#include <QString>

namespace lexorin {

// Stored bodies (the example of a function, the text of an article): the trimmed text as
// UTF-16LE in one zlib stream at the default level. An empty text is the stream of no bytes.
QByteArray packBody(const QString &text);
// Inflates and decodes; anything that does not inflate reads as the empty text.
QString unpackBody(const QByteArray &blob);

} // namespace lexorin
