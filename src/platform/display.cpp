/*
 * Before QApplication exists, this decides whether Qt's XCB OpenGL integration should be switched
 * off. It checks the environment and the DRI or NVIDIA device nodes, then sets or later removes
 * QT_XCB_GL_INTEGRATION. The X11 helpers open their own short-lived xcb connection to the default
 * display, apart from Qt's, and disconnect it on every path. windowManagerRunning follows the
 * _NET_SUPPORTING_WM_CHECK chain from the default screen's root window, and setFirstFrameColor
 * sets a background pixel on a native window.
 */
#include "platform/display.h"

#include <QDir>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace platform {

namespace {

const char glVariable[] = "QT_XCB_GL_INTEGRATION";
// Set only by prepareSoftwareDrawing, which acts only when the variable was absent, so
// forgetSoftwareDrawing never removes a value the user set.
bool glVariableSet = false;

bool canOpen(const QString &path)
{
    // Opening for reading and writing is the test; O_CLOEXEC keeps the descriptor from leaking
    // into a program started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool x11Session(const QProcessEnvironment &env)
{
    const QString platform = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    // An unset QT_QPA_PLATFORM counts as xcb, as does "xcb" followed by options after a colon;
    // DISPLAY must also be set.
    const bool xcb = platform.isEmpty() || platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("xcb:"));
    return xcb && !env.value(QStringLiteral("DISPLAY")).isEmpty();
}

// The window named by a window's _NET_SUPPORTING_WM_CHECK, 0 when it has none.
xcb_window_t checkWindow(xcb_connection_t *c, xcb_atom_t atom, xcb_window_t of)
{
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, false, of, atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t w = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        w = *static_cast<const xcb_window_t *>(xcb_get_property_value(r));
    std::free(r);
    return w;
}

} // namespace

bool graphicsDeviceAvailable(const QString &devRoot)
{
    const QDir dri(devRoot + QStringLiteral("/dri"));
    // QDir::System is needed because device nodes are not regular files and would otherwise be
    // left out of the list.
    const QStringList devices =
        dri.entryList({QStringLiteral("card*"), QStringLiteral("renderD*")}, QDir::AllEntries | QDir::System);
    for (const QString &name : devices) {
        if (canOpen(dri.filePath(name)))
            return true;
    }
    // No openable DRI node: the NVIDIA device node is the last chance.
    return canOpen(devRoot + QStringLiteral("/nvidia0"));
}

bool softwareDrawingWanted(const QProcessEnvironment &env, const QString &devRoot)
{
    // Any value, even an empty one, counts as the user's choice.
    if (env.contains(QLatin1String(glVariable)) || env.contains(QStringLiteral("QT_QUICK_BACKEND")))
        return false;
    if (!x11Session(env))
        return false;
    const QString own = env.value(QStringLiteral("LEXORIN_OPENGL"));
    // Values other than "1" and "0" fall through to the device check.
    if (own == QLatin1String("1"))
        return false;
    if (own == QLatin1String("0"))
        return true;
    return !graphicsDeviceAvailable(devRoot);
}

bool prepareSoftwareDrawing()
{
    if (!softwareDrawingWanted(QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev")))
        return false;
    // This must happen before QApplication is built, because the xcb platform plugin reads the
    // variable when it starts.
    qputenv(glVariable, "none");
    glVariableSet = true;
    return true;
}

void forgetSoftwareDrawing()
{
    if (glVariableSet)
        qunsetenv(glVariable);
    glVariableSet = false;
}

bool windowManagerRunning(xcb_connection_t *c, quint32 root)
{
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t *a =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, true, sizeof name - 1, name), nullptr);
    const xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(a);
    if (atom == XCB_ATOM_NONE)
        return false;
    const xcb_window_t w = checkWindow(c, atom, root);
    // A property left by a window manager that has gone names a window that no longer exists or
    // lacks the property, so the second read must name that same window.
    return w != 0 && checkWindow(c, atom, w) == w;
}

bool windowManagerRunning()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    int number = 0;
    // number receives the default screen index from DISPLAY, for example 1 for ":0.1", and the
    // loop steps the roots iterator that many times.
    xcb_connection_t *c = xcb_connect(nullptr, &number);
    bool running = false;
    if (!xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < number && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.rem)
            running = windowManagerRunning(c, it.data->root);
    }
    // Disconnecting also after a connection error is required, since xcb_connect always returns an
    // object to free.
    xcb_disconnect(c);
    return running;
}

void setFirstFrameColor(QWidget *window, const QColor &color)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // winId creates the native window if the widget has none yet.
    const xcb_window_t id = xcb_window_t(window->winId());
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // A true-colour screen takes the colour as its pixel value.
        if (screen && screen->root_depth == 24) {
            // For example rgb(240, 240, 240) gives 0xF0F0F0; screens of other depths are left
            // alone.
            const uint32_t pixel = uint32_t(color.red()) << 16 | uint32_t(color.green()) << 8 | uint32_t(color.blue());
            xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXEL, &pixel);
            xcb_flush(c);
        }
    }
    xcb_disconnect(c);
}

QRect firstGeometry(bool windowManager, const QRect &window, const QRect &available)
{
    // Without a window manager the window takes the whole available rectangle.
    if (!windowManager)
        return available;
    QRect r = window;
    r.moveCenter(available.center());
    return r;
}

} // namespace platform
