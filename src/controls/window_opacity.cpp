// The window's opacity, as the desktop can show it: the window system's
// opacity property where the compositor applies it, or else the window's own
// pixels painted with alpha (the menu bar, the photo and the clock alike).

#include "shell/display_platform.h"
#include "shell/photo_frame.h"
#include "shell/x11_server.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <cstdlib>
#include <cstring>

namespace {

struct XDesktop {
    bool compositing = false;
    QString window_manager;
};

// What the X screen says of itself: whether a compositing manager holds its
// selection, and the window manager's name on its check window.
XDesktop x_desktop()
{
    xcb_connection_t *connection = x_connection();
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
    if (xcb_atom_t cm = x_atom(connection, selection.constData()); cm != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, cm), nullptr);
        desktop.compositing = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    const QByteArray check = x_property(connection, root, x_atom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.size() == sizeof(xcb_window_t)) {
        xcb_window_t wm_window;
        std::memcpy(&wm_window, check.constData(), sizeof wm_window);
        desktop.window_manager = QString::fromUtf8(
            x_property(connection, wm_window, x_atom(connection, "_NET_WM_NAME"), x_atom(connection, "UTF8_STRING")));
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
    const XDesktop desktop = x_desktop();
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
