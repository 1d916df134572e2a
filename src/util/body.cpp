/*
 * Converts stored bodies between text and one zlib stream of its trimmed UTF-16 code units, and
 * checks the length cap shared by both directions. packBody writes each code unit as two
 * little-endian bytes and compresses them in one call. unpackBody inflates in 16 KiB chunks and
 * gives the empty text on any error, truncation or overflow of the cap.
 */
#include "util/body.h"
#include "util/text.h"

#include <QtEndian>
#include <zlib.h>

namespace lexorin {

QByteArray packBody(const QString &text)
{
    const QString t = trimText(text);
    // Two bytes per QChar: a 3-character text becomes 6 raw bytes.
    QByteArray raw(t.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < t.size(); ++i)
        qToLittleEndian<quint16>(t.at(i).unicode(), raw.data() + 2 * i);
    // compressBound gives the worst-case output size, so a single compress2 call suffices, and the
    // buffer is then cut to the length actually written.
    uLongf outLen = compressBound(uLong(raw.size()));
    QByteArray out(int(outLen), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &outLen,
                  reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return QByteArray();
    out.resize(int(outLen));
    return out;
}

bool bodyFits(const QString &text)
{
    return trimText(text).size() <= kBodyMaxChars;
}

QString bodyTooLongMessage()
{
    return QStringLiteral("内容过长，超过 %1 个字符，无法保存。请删减后再保存。").arg(kBodyMaxChars);
}

QString unpackBody(const QByteArray &blob)
{
    if (blob.isEmpty())
        return QString();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return QString();
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(blob.constData()));
    zs.avail_in = uInt(blob.size());
    QByteArray raw;
    char buf[16384];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return QString();
        }
        raw.append(buf, int(sizeof buf - zs.avail_out));
        // The check runs after each chunk, so inflating never holds more than one chunk beyond 2 *
        // kBodyMaxChars bytes.
        if (raw.size() > 2 * kBodyMaxChars) {
            inflateEnd(&zs);
            return QString();
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            // input ran out before the stream ended: truncated
            inflateEnd(&zs);
            return QString();
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    // The integer division drops an odd trailing byte.
    QString t(raw.size() / 2, Qt::Uninitialized);
    for (int i = 0; i < t.size(); ++i)
        t[i] = QChar(qFromLittleEndian<quint16>(raw.constData() + 2 * i));
    return t;
}

} // namespace lexorin
