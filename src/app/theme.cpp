/*
 * Registers the app's compiled-in resources once per process and loads the style sheet resource
 * into the application.
 */
#include "app/theme.h"
#include "platform/msg.h"

#include <QApplication>
#include <QFile>

static void registerResources()
{
    Q_INIT_RESOURCE(app);
    Q_INIT_RESOURCE(art);
}

void initAppResources()
{
    // A function-local flag makes every call after the first a no-op.
    static bool done = false;
    if (!done) {
        registerResources();
        done = true;
    }
}

QString themeResource()
{
    return QStringLiteral(":/theme/sapphire-kamri.qss");
}

bool applyTheme(QApplication &app, const QString &resource)
{
    initAppResources();
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Start-up: no window exists yet to own the box.
        platform::showError(nullptr, QStringLiteral("无法加载界面主题 \"Sapphire Kamri\"（") + resource
                            + QStringLiteral("），将使用默认外观。"));
        return false;
    }
    // The whole file is read as UTF-8 and replaces any style sheet the application already had.
    app.setStyleSheet(QString::fromUtf8(f.readAll()));
    return true;
}
