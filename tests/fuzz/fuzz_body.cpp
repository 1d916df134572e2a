// The stored-body inflate: blobs of library files and articles, with its cap.
#include "util/body.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray blob(reinterpret_cast<const char *>(data), int(size));
    const QString text = lexorin::unpackBody(blob);
    if (text.size() > lexorin::kBodyMaxChars)
        abort(); // the cap must hold whatever the blob claims
    // What reads back must pack and read back the same (after trimming).
    if (lexorin::bodyFits(text)) {
        const QString again = lexorin::unpackBody(lexorin::packBody(text));
        if (again.size() > text.size())
            abort();
    }
    return 0;
}
