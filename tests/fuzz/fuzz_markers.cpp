// Marker extraction and removal over texts from the network (notices, the caller's address).
#include "util/mylib.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Three parts split at the first two NUL bytes: source, first marker, second marker.
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const QList<QByteArray> parts = bytes.split('\0');
    const QString src = QString::fromUtf8(parts.value(0));
    const QString a = QString::fromUtf8(parts.value(1));
    const QString b = QString::fromUtf8(parts.value(2));
    const QString got = Tmylib::copyab(src, a, b);
    const QString left = Tmylib::dels1tos2(src, a, b);
    // Each piece may overlap the next by its first character and pieces are joined by a blank
    // line, so the result stays within six times the source; removal never grows the text.
    if (got.size() > 6 * src.size() + 4 || left.size() > src.size())
        abort();
    return 0;
}
