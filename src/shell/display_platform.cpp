#include "shell/display_platform.h"

QString preferred_platform(const SessionEnvironment &session)
{
    if (!session.qt_qpa_platform.isEmpty())
        return {};
    const bool wayland = !session.wayland_display.isEmpty()
                         || session.xdg_session_type.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
    if (!wayland || session.display.isEmpty())
        return {};
    // The toolkit tries the names in order: X first, Wayland when the X
    // server cannot be reached after all.
    return QStringLiteral("xcb;wayland");
}

// The X window manager of the wlroots compositors (sway, labwc, Wayfire and
// others) composites the X windows but ignores their opacity property.
static const QString WLROOTS_WINDOW_MANAGER = QStringLiteral("wlroots wm");

OpacityRoute opacity_route(const QString &platform, bool compositing, const QString &window_manager)
{
    // A Wayland client has no opacity of the window system to set.
    if (platform.startsWith(QLatin1String("wayland")))
        return OpacityRoute::Painted;
    if (platform == QLatin1String("xcb") && compositing && window_manager == WLROOTS_WINDOW_MANAGER)
        return OpacityRoute::Painted;
    // Without a compositor, painted alpha would only darken the photo.
    return OpacityRoute::WindowProperty;
}
