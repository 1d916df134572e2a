#include "platform/desktop.h"
#include "storage/datamodules.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Lexorin"));
    platform::installDesktopShell();
    createDataModules();
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("DelphiLexorinV5.0"));
    w.setCentralWidget(new QLabel(QStringLiteral("Lexorin")));
    w.showMaximized();
    const int rc = app.exec();
    destroyDataModules();
    return rc;
}
