// The window's opacity, as the desktop can show it: the window system's
// opacity property where the compositor applies it, or else the window's own
// pixels painted with alpha (the menu bar, the photo and the clock alike).

#include "shell/display_platform.h"
#include "shell/photo_frame.h"
#include "window_system/x_server.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <optional>

namespace {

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
    // What the X screen says of itself: whether a compositing manager holds
    // its selection, and the window manager's name.
    const std::optional<XServer> x = XServer::of_toolkit();
    const bool compositing = x && x->compositing();
    const QString window_manager = x ? x->window_manager() : QString();
    paints_opacity = opacity_route(platform, compositing, window_manager) == OpacityRoute::Painted;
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
