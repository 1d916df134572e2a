#include "app/browser.h"
#include "app/lookupcommand.h"
#include "app/tform1.h"
#include "app/tform2.h"
#include "app/tform3.h"
#include "app/theme.h"
#include "app/windowlayout.h"
#include "app/userdatamenu.h"
#include "platform/desktop.h"
#include "platform/display.h"
#include "platform/startup.h"
#include "platform/msg.h"
#include "platform/singleinstance.h"
#include "storage/datamodules.h"
#include "storage/dataseed.h"
#include "userdata/datalock.h"
#include "util/mylib.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

// Prints "lexorin-startup-mapped" when the main window paints for the first time.
class FirstPaintProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            std::printf("lexorin-startup-mapped\n");
            std::fflush(stdout);
            watched->removeEventFilter(this);
        }
        return false;
    }
};

// With LEXORIN_STARTUP_PROBE set, the program prints "lexorin-startup-mapped" at the main window's
// first paint, "lexorin-startup-ready" (or "lexorin-startup-failed") once the main window is shown
// and the welcome page has loaded, and ends when its standard input gets a line or closes. The
// start-up benchmark drives it.
void installStartupProbe(TForm1 *form)
{
    if (qEnvironmentVariableIsEmpty("LEXORIN_STARTUP_PROBE"))
        return;
    form->installEventFilter(new FirstPaintProbe(form));
    QObject::connect(form->wb1, &TWebBrowser::DocumentComplete, form, [form](bool ok) {
        auto report = [ok] {
            std::printf("%s\n", ok ? "lexorin-startup-ready" : "lexorin-startup-failed");
            std::fflush(stdout);
        };
        if (form->isVisible())
            report();
        else
            QTimer::singleShot(0, form, report);
    });
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, form);
    QObject::connect(input, &QSocketNotifier::activated, form, [input] {
        input->setEnabled(false);
        QCoreApplication::quit();
    });
}

} // namespace

// The program proper, loaded and run by the launcher (main.cpp) once no running program took
// the start over.
extern "C" __attribute__((visibility("default"))) int lexorinMain(int argc, char **argv)
{
    platform::prepareWebEngineSandbox(geteuid() == 0);
    platform::prepareSoftwareDrawing();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    platform::forgetSoftwareDrawing();
    platform::installChineseTranslations();

    // 0. One program per user and data folder: a later start hands its arguments (a look-up) to
    // the running one and ends, unless it asks for --new-instance.
    const QStringList args = app.arguments().mid(1);
    const lookup::Request request = lookup::fromArguments(args);
    QPointer<TForm1> mainWindow;
    QList<lookup::Request> laterStarts;
    bool startedBy = request.asked; // the first request is the start's own
    const auto carryOutLaterStarts = [&] {
        while (mainWindow && !laterStarts.isEmpty()) {
            const lookup::Request r = laterStarts.takeFirst();
            const bool atStart = startedBy;
            startedBy = false;
            if (r.asked)
                runLookup(mainWindow, r, atStart);
            else
                bringToFront(mainWindow);
        }
    };
    platform::SingleInstance instance;
    if (!args.contains(QStringLiteral("--new-instance"))) {
        QString why;
        switch (instance.start(Tmylib::getpath(), args, &why)) {
        case platform::SingleInstance::HandedOver:
            return 0;
        case platform::SingleInstance::Failed:
            std::fprintf(stderr, "lexorin: 无法与正在运行的 Lexorin 联系：%s\n", why.toUtf8().constData());
            if (!request.error.isEmpty())
                std::fprintf(stderr, "lexorin: %s\n", request.error.toUtf8().constData());
            return 1;
        case platform::SingleInstance::Listening:
            break;
        }
        // Starts that arrive before the window is shown wait for it.
        QObject::connect(&instance, &platform::SingleInstance::received, &app, [&](const QStringList &later) {
            laterStarts.append(lookup::fromArguments(later));
            if (mainWindow)
                QTimer::singleShot(0, mainWindow, carryOutLaterStarts);
        });
    }
    TForm1::skipWelcome = request.asked;
    // LEXORIN_WEB_ENGINE=0: pages are not drawn by the web engine (headless runs where it cannot
    // start its helper processes).
    if (qEnvironmentVariable("LEXORIN_WEB_ENGINE") == QLatin1String("0"))
        TWebBrowser::setEngineEnabled(false);

    // 1. The splash window, painted at once.
    auto *Form3 = new TForm3;
    Form3->showNow();

    // An installed program's data folder in the user's home, filled from the package.
    QString dataError;
    if (!dataseed::prepare(&dataError))
        platform::showError(Form3, dataError);

    // 2, 3. The application and its title; the main window is shown only at the end.
    app.setApplicationName(QStringLiteral("Lexorin"));
    app.setQuitOnLastWindowClosed(false);
    platform::installDesktopShell();

    // 4. The look.
    applyTheme(app);

    // 5. Data modules, then the main window, then the long-lived windows. While the program runs
    // it holds its data folder (a restore from the command line is refused until it ends).
    userdata::DataLock dataLock;
    dataLock.holdShared(Tmylib::getpath());
    TUserData::programLock() = &dataLock;
    createDataModules();
    auto *Form1 = new TForm1;
    auto *Form2 = new TForm2(Form1);
    Q_UNUSED(Form2);
    installStartupProbe(Form1);

    // 6. The splash goes.
    Form3->hide();
    delete Form3;

    // 7. The main window, and the message loop until it closes.
    QObject::connect(Form1, &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Where the user left it; maximised on the first start.
    QRect left;
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        left = Form1->layout->windowGeometry(screen->availableGeometry());
        Form1->setGeometry(left.isValid() ? left
                                          : platform::firstGeometry(platform::windowManagerRunning(), Form1->geometry(),
                                                                    screen->availableGeometry()));
    }
    platform::setFirstFrameColor(Form1, TForm1::welcomeBackground());
    if (left.isValid() && !Form1->layout->maximized()) {
        Form1->show();
    } else {
        Form1->showMaximized();
        // A window manager that does not maximise it: cover the screen ourselves.
        QTimer::singleShot(500, Form1, [Form1] {
            QScreen *screen = Form1->screen();
            if (screen && Form1->width() < screen->availableGeometry().width() * 9 / 10)
                Form1->setGeometry(screen->availableGeometry());
        });
    }
    TUserData::startAutomaticBackup(Form1);
    mainWindow = Form1;
    if (request.asked)
        laterStarts.prepend(request);
    QTimer::singleShot(0, Form1, carryOutLaterStarts);
    const int rc = app.exec();
    delete Form1;
    destroyDataModules();
    TUserData::programLock() = nullptr;
    return rc;
}
