// pkgtest-addfunction LIBRARY NAME: adds a function to an installed library of the data folder
// (LEXORIN_HOME) through the editors' store, as the function editor does, so the library is
// recorded as edited. The package test runs it as the user the program runs as.
#include "editing/funstore.h"
#include "storage/datamodules.h"

#include <QCoreApplication>
#include <cstdio>
#include <stdexcept>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: pkgtest-addfunction LIBRARY NAME\n");
        return 2;
    }
    createDataModules();
    const FunTables t = FunTables::make(FunTables::Installed, QString::fromLocal8Bit(argv[1]),
                                        QStringLiteral("xelb"), QStringLiteral("xefun"));
    FunRecordEdit rec;
    rec.name = QString::fromLocal8Bit(argv[2]);
    rec.unit = QStringLiteral("System");
    rec.description = QStringLiteral("added by the package test");
    rec.example = QStringLiteral("begin\nend.");
    funstore::Outcome o = funstore::Outcome::Missing;
    try {
        o = funstore::addFunction(t, rec);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pkgtest-addfunction: %s\n", e.what());
    }
    destroyDataModules();
    if (o != funstore::Outcome::Done) {
        std::fprintf(stderr, "pkgtest-addfunction: not added (%d)\n", int(o));
        return 1;
    }
    return 0;
}
