// The download window's catalogue reply: GBK text from the vendor's server, written to the
// working INI copy and read back.
#include "download/protocol.h"
#include "util/gbk.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_catalogue";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    const QString reply = lexorin::fromGbk(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (Download::isNoData(reply))
        return 0;
    for (const Download::CatalogueRecord &r : Download::readCatalogue(reply, dir.filePath(QStringLiteral("myget.ini"))))
        (void)Download::priceText(r.pay);
    return 0;
}
