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
