/*
 * Two start-up helpers: one loads and installs Qt's Chinese translator once per process, the other
 * sets an environment variable before the web engine starts.
 */
#include "platform/startup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

bool installChineseTranslations()
{
    static QTranslator *qtbase = nullptr;
    // After one successful load, later calls return true without loading again; a failed load
    // leaves the pointer null, so the next call tries again.
    if (qtbase)
        return true;
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    qtbase = t;
    return true;
}

void prepareWebEngineSandbox(bool runningAsRoot)
{
    if (runningAsRoot && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace platform
