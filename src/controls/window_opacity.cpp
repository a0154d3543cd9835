// The window's opacity, as the desktop can show it: the window system's
// opacity property where the compositor applies it, or else the window's own
// pixels painted with alpha (the menu bar, the photo and the clock alike).

#include "shell/display_platform.h"
#include "shell/photo_frame.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// The value of a property, as bytes; empty when it is not there.
QByteArray property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    if (name == XCB_ATOM_NONE)
        return {};
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 64), nullptr);
    QByteArray value;
    if (reply && reply->type == type)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

struct XDesktop {
    bool compositing = false;
    QString window_manager;
};

// What the X screen says of itself: whether a compositing manager holds its
// selection, and the window manager's name on its check window.
XDesktop x_desktop()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    int screen_number = 0;
    char *host = nullptr;
    int display_number = 0;
    if (!xcb_parse_display(nullptr, &host, &display_number, &screen_number))
        screen_number = 0;
    std::free(host);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    XDesktop desktop;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screen_number);
    if (xcb_atom_t cm = atom(connection, selection.constData()); cm != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, cm), nullptr);
        desktop.compositing = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    const QByteArray check = property(connection, root, atom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.size() == sizeof(xcb_window_t)) {
        xcb_window_t wm_window;
        std::memcpy(&wm_window, check.constData(), sizeof wm_window);
        desktop.window_manager = QString::fromUtf8(
            property(connection, wm_window, atom(connection, "_NET_WM_NAME"), atom(connection, "UTF8_STRING")));
    }
    return desktop;
}

QGraphicsOpacityEffect *opacity_effect(QWidget *widget)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    return effect;
}

} // namespace

// Chosen once, before the window is first shown: a window that paints its own
// alpha needs a visual with an alpha channel from the start.
void SebomPhotoFrame::take_opacity_route()
{
    const QString platform = QGuiApplication::platformName();
    const XDesktop desktop = platform == QLatin1String("xcb") ? x_desktop() : XDesktop{};
    paints_opacity = opacity_route(platform, desktop.compositing, desktop.window_manager) == OpacityRoute::Painted;
    if (!paints_opacity)
        return;
    root->setAttribute(Qt::WA_TranslucentBackground);
    root->setAutoFillBackground(false); // what is not painted below stays clear
    content_opacity = opacity_effect(label);
    menu_opacity = opacity_effect(root->menuBar());
}

void SebomPhotoFrame::set_opacity(double opacity)
{
    if (!paints_opacity) {
        root->setWindowOpacity(opacity);
        return;
    }
    content_opacity->setOpacity(opacity);
    menu_opacity->setOpacity(opacity);
    // Painted now, so that a step of the fade is on screen before its wait.
    if (root->isVisible())
        root->repaint();
}
