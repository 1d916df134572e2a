// Whole requests through the server's HTTP engine: request line, headers, framing (lengths,
// chunked bodies, pipelined requests), paths (static pages, token paths, the descriptor), form
// bodies and the limits.
#include "datafolder.h"
#include "vendorserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

vendor::VendorServer *server()
{
    static QTemporaryDir dir;
    static vendor::VendorServer *s = nullptr;
    if (s)
        return s;
    const QString d = dir.path();
    put(d + QStringLiteral("/catalogue.ini"),
        QByteArrayLiteral("[lib1]\ntitle=Delphi\xe5\x87\xbd\xe6\x95\xb0\xe5\xba\x93\npay=0\ndem=demo\nid=1\n"
                          "buyurl=http://127.0.0.1/\nfile=funlib.lib\nfiles=a.htm\nmdbname=funlib\n"));
    put(d + QStringLiteral("/libs/funlib.lib"), QByteArray(3000, 'x'));
    put(d + QStringLiteral("/libs/a.htm"), QByteArrayLiteral("<html></html>"));
    put(d + QStringLiteral("/notices.ini"), QByteArrayLiteral("[default]\ngetmsg=hello {base}\n"));
    put(d + QStringLiteral("/www/index.html"), QByteArrayLiteral("<html>home</html>"));
    put(d + QStringLiteral("/www/myup/tmylib.inf"), QByteArrayLiteral("[upgrade]\nversion=5.0\n"));
    static vendor::DataFolder data(d.toStdString());
    std::string error;
    if (!data.loadSecret(&error))
        abort();
    s = new vendor::VendorServer(data);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_request";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const std::string request(reinterpret_cast<const char *>(data), size);
    const std::string reply = server()->serveBytes(request);
    // A file behind a token is never served without a valid one: the library's bytes never leak.
    // A run the request itself carried may come back (the Host header in {base} of a notice).
    static const std::string libraryBytes(64, 'x');
    if (reply.find(libraryBytes) != std::string::npos && request.find(libraryBytes) == std::string::npos)
        abort();
    return 0;
}
