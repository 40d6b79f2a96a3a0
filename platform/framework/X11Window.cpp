#include "framework/X11Window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstring>

namespace {

// The connection to the X server; null when the program is not on X11.
xcb_connection_t* X11Connection()
{
    const auto* application = qGuiApp;
    const auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(Connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(Connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

void SetX11LegacyTitle(const QWidget& Window, const std::string& Title)
{
    xcb_connection_t* connection = X11Connection();
    const WId window = Window.internalWinId();
    if (!connection || !window)
        return;
    // Asked of the server once for its connection, not at every caption.
    static xcb_connection_t* askedOf = nullptr;
    static xcb_atom_t utf8 = XCB_ATOM_NONE;
    if (askedOf != connection || utf8 == XCB_ATOM_NONE) {
        utf8 = Atom(connection, "UTF8_STRING");
        askedOf = connection;
    }
    if (utf8 == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), XCB_ATOM_WM_NAME, utf8, 8,
                        static_cast<uint32_t>(Title.size()), Title.data());
    xcb_flush(connection);
}

TX11WindowDestroyedWatch::TX11WindowDestroyedWatch(const QWidget& Window, std::function<void()> Destroyed)
    : FWindow(Window), FDestroyed(std::move(Destroyed))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TX11WindowDestroyedWatch::~TX11WindowDestroyedWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool TX11WindowDestroyedWatch::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*)
{
    if (EventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(Message);
    if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY)
        return false;
    // Qt makes a window anew when the window's flags change, and destroys the old one: that one is
    // no longer the widget's.
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(Message);
    const WId window = FWindow.internalWinId();
    if (window && destroyed->window == static_cast<xcb_window_t>(window) && FDestroyed)
        FDestroyed();
    return false;
}
