#pragma once
#include <QByteArray>
#include <QString>

namespace lexorin {

// Stored bodies (the example of a function, the text of an article): the trimmed text as
// UTF-16LE in one zlib stream at the default level. An empty text is the stream of no bytes.
QByteArray packBody(const QString &text);
// Inflates and decodes; anything that does not inflate reads as the empty text, and so does a
// body that would inflate past the cap (library files come from the network).
QString unpackBody(const QByteArray &blob);

// The largest body that is read back: 16 MiB of UTF-16LE, 8 Mi characters.
constexpr int kBodyMaxChars = 8 * 1024 * 1024;
// Whether the text, as it would be stored (trimmed), can be read back. Editors refuse to store
// a text that does not fit, with bodyTooLongMessage().
bool bodyFits(const QString &text);
QString bodyTooLongMessage();

} // namespace lexorin
