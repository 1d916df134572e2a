#include "util/gbk.h"
#include "util/mydes.h"
#include "util/mylib.h"
#include "util/settings.h"

namespace {

bool isAscii(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Every byte as one character, a zero byte included.
QString latin1Of(const QByteArray &b)
{
    return QString::fromLatin1(b.constData(), b.size());
}

} // namespace

// The texts are enciphered as GBK bytes under the key of lexorin.ini. A fresh cipher object
// serves each call; the key schedule itself is shared through the per-thread cache of Tmydes.
// Any failure gives an empty text.
QString Tmylib::myDecrypt(const QString &S, int key)
{
    if (key != 0 && key != 1)
        return QString();
    try {
        const QByteArray textKey = Settings::textKey();
        Tmydes des;
        if (key == 1)
            return des.EncryStrHex(lexorin::toGbk(S), textKey);
        // The hex digits are paired by byte position in the GBK form. An ASCII text is its own
        // GBK form; otherwise each GBK byte stands in as one (non-hex) character.
        const QByteArray plain = isAscii(S)
            ? des.DecryStrHex(S, textKey)
            : des.DecryStrHex(latin1Of(lexorin::toGbk(S)), textKey);
        return lexorin::fromGbk(plain);
    } catch (...) {
        return QString();
    }
}
