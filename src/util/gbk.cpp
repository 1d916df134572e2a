#include "util/gbk.h"

#include <QTextCodec>

#include <atomic>

// Qt's "GBK" codec is ICU's windows-936 converter here. Used on whole strings it drops
// characters silently: default-ignorable ones (U+00AD, U+200B, U+FEFF) vanish when encoding,
// an unpaired high surrogate vanishes, and a lead byte at the end of the input vanishes when
// decoding. So both directions go one character (or one byte sequence) at a time, judge each
// piece by itself and remember the verdict in lock-free tables shared by all threads.

namespace {

QTextCodec *gbkCodec()
{
    static QTextCodec *const codec = QTextCodec::codecForName("GBK");
    return codec;
}

bool isAscii(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool isAscii(const QByteArray &b)
{
    for (const char c : b)
        if (uint8_t(c) >= 0x80)
            return false;
    return true;
}

// ---- encoding -----------------------------------------------------------------------------

// Per BMP character: 0 = not looked at yet, kUnmappable, or kMapped | length << 16 | bytes.
constexpr uint32_t kMapped = 0x1000000u;
constexpr uint32_t kUnmappable = 0x2000000u;
std::atomic<uint32_t> encodeTable[0x10000];

// The GBK bytes of one character (one code point, one or two QChars), empty when GBK cannot
// hold it: the codec must produce bytes, report nothing invalid, and those bytes must decode
// to the same character.
QByteArray encodeOne(const QChar *c, int n)
{
    QTextCodec *codec = gbkCodec();
    if (!codec)
        return QByteArray();
    QTextCodec::ConverterState state;
    const QByteArray bytes = codec->fromUnicode(c, n, &state);
    if (bytes.isEmpty() || state.invalidChars != 0 || state.remainingChars != 0)
        return QByteArray();
    const QString back = codec->toUnicode(bytes);
    if (QStringView(back) != QStringView(c, n))
        return QByteArray();
    return bytes;
}

uint32_t encodeBmp(ushort u)
{
    uint32_t entry = encodeTable[u].load(std::memory_order_relaxed);
    if (entry != 0)
        return entry;
    const QChar c(u);
    const QByteArray bytes = encodeOne(&c, 1);
    if (bytes.size() == 1)
        entry = kMapped | (1u << 16) | uint8_t(bytes[0]);
    else if (bytes.size() == 2)
        entry = kMapped | (2u << 16) | (uint32_t(uint8_t(bytes[0])) << 8) | uint8_t(bytes[1]);
    else
        entry = kUnmappable;
    encodeTable[u].store(entry, std::memory_order_relaxed);
    return entry;
}

// ---- decoding -----------------------------------------------------------------------------

// Per two-byte sequence lead 0x81..0xFE, trail 0x40..0xFE: 0 = not looked at yet, kNoPair when
// the codec does not turn it into exactly one character, else that character.
constexpr ushort kNoPair = 0xFFFF;
std::atomic<ushort> pairTable[126 * 191];
// Per single byte 0x80..0xFF: 0 = not looked at yet, else the character (U+FFFD when the byte
// alone is no character, e.g. a lead byte without its trail).
std::atomic<ushort> singleTable[128];

ushort decodeBytes(const char *b, int n)
{
    QTextCodec *codec = gbkCodec();
    if (!codec)
        return 0xFFFD;
    const QString s = codec->toUnicode(b, n);
    return s.size() == 1 ? s.at(0).unicode() : ushort(0xFFFD);
}

ushort decodePair(uint8_t lead, uint8_t trail)
{
    std::atomic<ushort> &slot = pairTable[(lead - 0x81) * 191 + (trail - 0x40)];
    ushort c = slot.load(std::memory_order_relaxed);
    if (c == 0) {
        const char b[2] = {char(lead), char(trail)};
        c = decodeBytes(b, 2);
        if (c == 0xFFFD || c == 0)
            c = kNoPair;
        slot.store(c, std::memory_order_relaxed);
    }
    return c;
}

ushort decodeSingle(uint8_t byte)
{
    std::atomic<ushort> &slot = singleTable[byte - 0x80];
    ushort c = slot.load(std::memory_order_relaxed);
    if (c == 0) {
        const char b = char(byte);
        c = decodeBytes(&b, 1);
        slot.store(c, std::memory_order_relaxed);
    }
    return c;
}

} // namespace

namespace lexorin {

QByteArray toGbk(const QString &s)
{
    if (isAscii(s))
        return s.toLatin1();
    QByteArray out;
    out.reserve(s.size() * 2);
    const QChar *p = s.constData();
    const int n = s.size();
    for (int i = 0; i < n; ++i) {
        const ushort u = p[i].unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && p[i + 1].isLowSurrogate()) {
            const QByteArray bytes = encodeOne(p + i, 2);
            out.append(bytes.isEmpty() ? QByteArray(1, '?') : bytes);
            ++i;
        } else if (QChar::isSurrogate(u)) {
            out.append('?');
        } else {
            const uint32_t entry = encodeBmp(u);
            if (entry & kMapped) {
                if (((entry >> 16) & 0xFF) == 2)
                    out.append(char((entry >> 8) & 0xFF));
                out.append(char(entry & 0xFF));
            } else {
                out.append('?');
            }
        }
    }
    return out;
}

QString fromGbk(const QByteArray &b)
{
    if (isAscii(b))
        return QString::fromLatin1(b.constData(), b.size());
    QString out;
    out.reserve(b.size());
    const uint8_t *p = reinterpret_cast<const uint8_t *>(b.constData());
    const int n = b.size();
    for (int i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            out.append(QLatin1Char(char(c)));
            continue;
        }
        if (c >= 0x81 && c <= 0xFE && i + 1 < n && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE
            && p[i + 1] != 0x7F) {
            const ushort u = decodePair(c, p[i + 1]);
            if (u != kNoPair) {
                out.append(QChar(u));
                ++i;
                continue;
            }
        }
        // A byte that starts no character: it becomes U+FFFD and the next byte starts afresh.
        out.append(QChar(decodeSingle(c)));
    }
    return out;
}

} // namespace lexorin
