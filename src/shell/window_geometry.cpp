// The window's size and place: the content area below the menu bar, the
// geometry text the settings store, and keeping a stored place reachable.

#include "shell/photo_frame.h"
#include "slideshow/scaling.h"
#include "window_system/x_server.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <optional>

static int menu_bar_height(const QMainWindow *root)
{
    QWidget *bar = root->menuWidget();
    if (!bar)
        return 0;
    int h = bar->heightForWidth(root->width());
    return h > 0 ? h : bar->sizeHint().height();
}

QSize SebomPhotoFrame::content_size() const
{
    return {root->width(), root->height() - menu_bar_height(root)};
}

// The desktop, less panels: the union of the screens' available areas.
static QRect desktop_area()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableVirtualGeometry() : QRect(0, 0, 16384, 16384);
}

// Never below the minimum, and never bigger than the desktop: a hand-edited
// 99999x99999 must not make a window whose edges no one can reach.
void SebomPhotoFrame::set_content_size(QSize size)
{
    const QRect desktop = desktop_area();
    const int menu = menu_bar_height(root);
    const QSize least = MIN_CONTENT_SIZE;
    const int w = std::clamp(size.width(), least.width(), std::max(least.width(), desktop.width()));
    const int h = std::clamp(size.height(), least.height(), std::max(least.height(), desktop.height() - menu));
    root->resize(w, h + menu);
}

// Whether enough of a window at rect lies on some screen to take hold of it.
static bool reachable(const QRect &rect)
{
    constexpr int GRIP = 40;
    for (QScreen *screen : QGuiApplication::screens()) {
        QRect seen = screen->availableGeometry().intersected(rect);
        if (seen.width() >= std::min(GRIP, rect.width()) && seen.height() >= std::min(GRIP, rect.height()))
            return true;
    }
    return false;
}

// How far the window manager's frame reaches left of and above the window,
// in the server's pixels, read from the server each time, and never further
// than the window's outermost ancestor.
static QPoint frame_reach(const XServer &x, WId window, QPoint client)
{
    const WId outermost = x.outermost_ancestor(window);
    const QPoint room = client - x.root_position(outermost).value_or(client);
    return frame_reach(x.frame_extents(window), room);
}

// Where the X server has the window: its outer corner and its whole size. A
// window manager may refuse a move or a size without telling the window (a
// tiling one keeps it in its tile), and the toolkit then still holds what
// was asked for. Nothing when not on X or not shown.
static std::optional<QRect> window_system_rect(const QMainWindow *root)
{
    const std::optional<XServer> x = XServer::of_toolkit();
    if (!x || !root->isVisible() || !root->windowHandle())
        return std::nullopt;
    const WId window = root->winId();
    const std::optional<QRect> client = x->window_rect(window);
    if (!client)
        return std::nullopt;
    // The server counts device pixels; the settings, like the toolkit, count
    // the desktop's own.
    const qreal ratio = root->devicePixelRatioF();
    const auto logical = [ratio](int v) { return int(std::lround(v / ratio)); };
    const QPoint corner = client->topLeft() - frame_reach(*x, window, client->topLeft());
    return QRect(logical(corner.x()), logical(corner.y()), logical(client->width()), logical(client->height()));
}

std::optional<QRect> SebomPhotoFrame::client_rect() const
{
    const std::optional<XServer> x = XServer::of_toolkit();
    if (!x || !root->isVisible() || !root->windowHandle())
        return std::nullopt;
    return x->window_rect(root->winId());
}

// Whether the window manager takes _NET_MOVERESIZE_WINDOW, read at each
// press (another window manager may have taken over meanwhile), not at each
// move of a drag.
bool SebomPhotoFrame::window_manager_moves_windows() const
{
    const std::optional<XServer> x = XServer::of_toolkit();
    return x && root->windowHandle() && x->takes_move_resize();
}

void SebomPhotoFrame::move_client_to(QPoint client)
{
    const std::optional<XServer> x = XServer::of_toolkit();
    if (x && root->windowHandle())
        x->ask_move_resize(root->winId(), Gravity::Static, client, std::nullopt);
}

// Asked by the frame's corner, from where the frame reaches now: openbox,
// once it has given a window its frame back, takes no static move.
void SebomPhotoFrame::put_client(QRect client)
{
    const std::optional<XServer> x = XServer::of_toolkit();
    if (!x || !root->windowHandle())
        return;
    const WId window = root->winId();
    const QPoint now = x->root_position(window).value_or(client.topLeft());
    const QPoint reach = frame_reach(*x, window, now);
    x->ask_move_resize(window, Gravity::NorthWest, client.topLeft() - reach, client.size());
}

QPoint SebomPhotoFrame::outer_corner() const
{
    const std::optional<QRect> real = window_system_rect(root);
    return real ? real->topLeft() : root->pos();
}

QString SebomPhotoFrame::geometry_text() const
{
    QSize content = content_size();
    QPoint corner = root->pos(); // the outer frame's top-left corner
    if (const std::optional<QRect> real = window_system_rect(root)) {
        content = {real->width(), real->height() - menu_bar_height(root)};
        corner = real->topLeft();
    }
    return format_geometry(content.width(), content.height(), corner.x(), corner.y());
}

void SebomPhotoFrame::apply_geometry(const QString &text, Placement placement)
{
    std::optional<Geometry> geometry = parse_geometry(text);
    if (!geometry)
        return;
    if (geometry->width)
        set_content_size({*geometry->width, *geometry->height});
    if (!geometry->x)
        return;
    const QPoint corner(*geometry->x, *geometry->y);
    // A stored place on a screen that is no longer there (a monitor unplugged)
    // would open the frame where no one can see it; the window system places
    // it instead. A drag goes wherever the user takes it.
    if (placement == Placement::OnScreen && !reachable(QRect(corner, root->size())))
        return;
    root->move(corner);
}
