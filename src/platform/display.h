#pragma once
#include <QColor>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

class QWidget;
typedef struct xcb_connection_t xcb_connection_t;

// What the program asks of the display before and while it shows its first window.
namespace platform {

// True when one of the graphics devices under devRoot (dri/card*, dri/renderD*, nvidia0) can be
// opened for reading and writing.
bool graphicsDeviceAvailable(const QString &devRoot);

// Whether to draw without OpenGL: on X11 with no graphics device, OpenGL would be Mesa's
// software rasteriser, slower to start and far bigger than Qt's own software drawing. A choice
// the user made stands: QT_XCB_GL_INTEGRATION or QT_QUICK_BACKEND set, or LEXORIN_OPENGL
// ("1" keeps OpenGL, "0" draws in software even with a device).
bool softwareDrawingWanted(const QProcessEnvironment &env, const QString &devRoot);

// Before QApplication: switches Qt's OpenGL off (QT_XCB_GL_INTEGRATION=none) when
// softwareDrawingWanted says so. True when it did.
bool prepareSoftwareDrawing();
// After QApplication: removes the variable again, so programs started from ours do not inherit it.
void forgetSoftwareDrawing();

// The standard check for a running window manager: the root window's _NET_SUPPORTING_WM_CHECK
// names a window whose own _NET_SUPPORTING_WM_CHECK names itself (a stale property left by a
// window manager that has gone does not count).
bool windowManagerRunning(xcb_connection_t *connection, quint32 root);
// The same on the display the program shows its windows on; false when that is not an X server.
bool windowManagerRunning();

// Has the X server fill a window with the colour from the moment it is mapped, before the
// program first paints it (otherwise whatever lay beneath, black on a bare screen, shows until
// then). Makes the window's native handle; does nothing on other displays.
void setFirstFrameColor(QWidget *window, const QColor &color);

// Where the main window is first shown: without a window manager nothing maximises it, so it
// covers the available screen from its first frame; with one it is centred and the window
// manager maximises it.
QRect firstGeometry(bool windowManager, const QRect &window, const QRect &available);

} // namespace platform
