#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>

// The desktop shell: open an address or document with its default handler, start a program.
namespace platform {

// Makes lexorin::openUrl reach the desktop's default handlers.
void installDesktopShell();
bool openUrl(const QUrl &url);
// Starts a program detached; false when it cannot be started.
bool startProgram(const QString &program, const QStringList &args = {});
// The first calculator found on the desktop, or empty.
QString findCalculator();

} // namespace platform
