/*
 * Thin wrappers over Qt's desktop services and process start-up. installDesktopShell must run
 * before lexorin::openUrl can reach QDesktopServices.
 */
#include "platform/desktop.h"
#include "util/shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

void installDesktopShell()
{
    lexorin::setUrlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
}

bool openUrl(const QUrl &url)
{
    return lexorin::openUrl(url);
}

bool startProgram(const QString &program, const QStringList &args)
{
    return QProcess::startDetached(program, args);
}

QString findCalculator()
{
    // The names are tried in this order, and the first found on the search path wins.
    static const char *const names[] = {"gnome-calculator", "kcalc", "galculator", "mate-calc", "xcalc"};
    for (const char *n : names) {
        const QString p = QStandardPaths::findExecutable(QString::fromLatin1(n));
        if (!p.isEmpty())
            return p;
    }
    return QString();
}

} // namespace platform
