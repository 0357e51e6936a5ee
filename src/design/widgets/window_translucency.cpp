/*
 * Finds out whether translucent windows are blended with what lies behind them, and cuts rounded
 * corners with a mask when they are not. The X server is asked only in a build with
 * VANTREL_HAVE_XCB that runs on the xcb platform; otherwise, or when the query fails, the answer
 * is true and no mask is set.
 */
#include "design/widgets/window_translucency.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QWidget>

#if defined(VANTREL_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#endif

namespace {

#if defined(VANTREL_HAVE_XCB)
// A compositing manager owns the selection "_NET_WM_CM_S<screen>" (the EWMH convention).
bool x11CompositorRunning()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return true;
    }
    // Qt draws on the display's default screen.
    int screen = 0;
    if (const char *display = std::getenv("DISPLAY")) {
        const std::string name(display);
        const auto dot = name.rfind('.');
        // The dot counts only after the colon, since host names have dots too: ":0.1" gives screen
        // 1, while ":0" and "a.b:0" give 0.
        if (dot != std::string::npos && name.find(':') < dot) {
            screen = std::atoi(name.c_str() + dot + 1);
        }
    }
    const std::string atomName = "_NET_WM_CM_S" + std::to_string(screen);
    // The 1 asks for an existing atom only, so the query does not create the name it looks for.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(atomName.size()), atomName.c_str()), nullptr);
    if (!atom) {
        return true;
    }
    const xcb_atom_t selection = atom->atom;
    // The caller owns xcb replies, so the value is copied out before the reply is freed.
    std::free(atom);
    if (selection == XCB_ATOM_NONE) {
        return false; // never interned: nobody has owned it
    }
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) {
        return true;
    }
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}
#endif

} // namespace

bool translucentWindowsComposited()
{
#if defined(VANTREL_HAVE_XCB)
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        return x11CompositorRunning();
    }
#endif
    return true;
}

void shapeRoundedWindow(QWidget &window, double radius)
{
    if (translucentWindowsComposited()) {
        // Removes a mask left from a call made while no compositor ran.
        window.clearMask();
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(window.rect()), radius, radius);
    // The mask follows the window's present size, so it has to be set again after a resize.
    window.setMask(QRegion(shape.toFillPolygon().toPolygon()));
}
