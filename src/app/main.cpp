// The launcher. A start for a data folder whose program is already running (a look-up from an
// editor or a link) only hands its command line over, and that is all this executable links: Qt
// Core and Qt Network. The program itself (widgets, the web engine and everything else) is
// loaded from lexorin-program.so beside it, in this same process, only when it is to run; loading
// those libraries takes several times longer than the whole hand-over.
#include "platform/singleinstance.h"
#include "util/mylib.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <dlfcn.h>

int main(int argc, char **argv)
{
    // The program's folder as the application object will give it.
    const QString folder = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    {
        QStringList raw;
        for (int i = 1; i < argc; ++i)
            raw << QString::fromLocal8Bit(argv[i]);
        Tmylib::setProgramDir(folder);
        const QString home = Tmylib::getpath();
        Tmylib::setProgramDir(QString());
        if (!raw.contains(QStringLiteral("--new-instance")) && platform::SingleInstance::handOver(home, raw))
            return 0;
    }
    const QByteArray file = QFile::encodeName(folder + QStringLiteral("/lexorin-program.so"));
    void *program = dlopen(file.constData(), RTLD_LAZY | RTLD_LOCAL);
    using Main = int (*)(int, char **);
    const auto run = program ? reinterpret_cast<Main>(dlsym(program, "lexorinMain")) : nullptr;
    if (!run) {
        std::fprintf(stderr, "lexorin: 无法载入程序文件 %s：%s\n", file.constData(), dlerror());
        return 1;
    }
    // The program stays loaded until the process ends: its objects may outlive lexorinMain.
    return run(argc, argv);
}
