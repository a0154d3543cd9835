#pragma once
// Which of the toolkit's window-system platforms the program asks for.

#include <QString>

// The session's variables that decide it.
struct SessionEnvironment {
    QString qt_qpa_platform;  // QT_QPA_PLATFORM: the user's own choice wins
    QString wayland_display;  // WAYLAND_DISPLAY
    QString xdg_session_type; // XDG_SESSION_TYPE
    QString display;          // DISPLAY: an X server, on Wayland the XWayland one
};

// On Wayland a client may not keep its window on top, make it translucent or
// move it, so T, A and dragging would do nothing. When the session also offers
// an X server, the program runs through it; Wayland stays as the fallback.
// Returns the QT_QPA_PLATFORM value to set, or empty to leave the choice to
// the toolkit.
QString preferred_platform(const SessionEnvironment &session);

// How the window's opacity (the fade, translucent mode) reaches the screen.
enum class OpacityRoute {
    // The window system's opacity for the whole window, which a compositor
    // applies (_NET_WM_WINDOW_OPACITY on X); without a compositor nothing shows it.
    WindowProperty,
    // The window paints every pixel with the opacity as its alpha, on a
    // visual with an alpha channel, which any compositor blends.
    Painted,
};

// Which route shows on this desktop: the toolkit's platform, whether a
// compositing manager runs on the X screen, and the X window manager's own
// name. Never both routes at once, or a compositor that honours the window
// system's opacity would show the fade twice.
OpacityRoute opacity_route(const QString &platform, bool compositing, const QString &window_manager);
