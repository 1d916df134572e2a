// The download descriptor: its tags, the "<List>" splitting, and the targets its addresses
// would write to, which must stay inside the download folder.
#include "download/protocol.h"
#include "util/gbk.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = lexorin::fromGbk(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const Download::Descriptor d = Download::readDescriptor(text);
    const QString mytm = QStringLiteral("/tmp/lexorin-fuzz/mytm/");
    for (const QString &row : d.rows()) {
        const QString target = Download::targetPath(mytm, row);
        if (target.isEmpty())
            continue;
        // Whatever the address, a target is a plain name directly inside mytm.
        if (!target.startsWith(mytm) || !Download::isPlainFileName(target.mid(mytm.size())))
            abort();
        (void)Download::kindOf(0, Download::extensionOf(Download::fileNameOf(row)));
    }
    if (d.ok && !Download::isPlainFileName(d.mdbname))
        abort(); // a descriptor is only accepted with a usable library name
    return 0;
}
