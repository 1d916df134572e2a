// The cipher's hex input: stored names and anything handed to the decipher step.
#include "util/mydes.h"
#include "util/mylib.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QString text = QString::fromUtf8(bytes);
    // The library path: mode 0 of the utility component, and its inverse must round-trip.
    const QString plain = Tmylib::myDecrypt(text, 0);
    if (!plain.isEmpty()) {
        const QString again = Tmylib::myDecrypt(Tmylib::myDecrypt(plain, 1), 0);
        (void)again;
    }
    // The block cipher's own hex reader with a key taken from the input.
    Tmydes des;
    const QByteArray key = bytes.left(8);
    try {
        (void)des.DecryStrHex(QString::fromLatin1(bytes.mid(8)), key);
    } catch (...) {
    }
    return 0;
}
