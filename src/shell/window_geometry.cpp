// The window's size and place: the content area below the menu bar, the
// geometry text the settings store, and keeping a stored place reachable.

#include "shell/photo_frame.h"
#include "shell/x11_server.h"
#include "slideshow/scaling.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// A window's place on the root window, in the server's pixels.
static std::optional<QPoint> root_position(xcb_connection_t *connection, xcb_window_t window, xcb_window_t root)
{
    xcb_translate_coordinates_reply_t *place =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    std::optional<QPoint> at;
    if (place)
        at = QPoint(place->dst_x, place->dst_y);
    std::free(place);
    return at;
}

// How far the window manager's frame reaches left of and above the window,
// in the server's pixels, read from the server each time. A frame changed a
// moment ago (a double click) is announced in _NET_FRAME_EXTENTS before the
// toolkit hears of it, and a window manager may leave stale extents behind
// (mutter keeps a title bar's on a window it no longer frames): a frame is
// never taken to reach further than the window's outermost ancestor, which
// holds whatever frame there really is.
static QPoint frame_reach(xcb_connection_t *connection, xcb_window_t window, xcb_window_t root, QPoint client)
{
    xcb_window_t outermost = window;
    for (int depth = 0; depth < 16; ++depth) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, outermost), nullptr);
        const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_NONE);
        std::free(tree);
        if (parent == XCB_NONE || parent == root)
            break;
        outermost = parent;
    }
    const QPoint room = client - root_position(connection, outermost, root).value_or(client);
    static const xcb_atom_t extents_atom = x_atom(connection, "_NET_FRAME_EXTENTS");
    const QByteArray extents = x_property(connection, window, extents_atom, XCB_ATOM_CARDINAL);
    if (extents.size() < qsizetype(4 * sizeof(quint32)))
        return {std::max(0, room.x()), std::max(0, room.y())};
    quint32 sides[4]; // left, right, top, bottom
    std::memcpy(sides, extents.constData(), sizeof sides);
    return {std::clamp(int(sides[0]), 0, std::max(0, room.x())), std::clamp(int(sides[2]), 0, std::max(0, room.y()))};
}

// Where the X server has the window: its outer corner and its whole size. A
// window manager may refuse a move or a size without telling the window (a
// tiling one keeps it in its tile), and the toolkit then still holds what
// was asked for. Nothing when not on X or not shown.
static std::optional<QRect> window_system_rect(const QMainWindow *root)
{
    xcb_connection_t *connection = x_connection();
    if (!connection || !root->isVisible() || !root->windowHandle())
        return std::nullopt;
    const auto window = xcb_window_t(root->winId());
    xcb_get_geometry_reply_t *size = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const std::optional<QPoint> place = size ? root_position(connection, window, size->root) : std::nullopt;
    std::optional<QRect> rect;
    if (size && place) {
        // The server counts device pixels; the settings, like the toolkit,
        // count the desktop's own.
        const qreal ratio = root->devicePixelRatioF();
        const auto logical = [ratio](int v) { return int(std::lround(v / ratio)); };
        const QPoint corner = *place - frame_reach(connection, window, size->root, *place);
        rect = QRect(logical(corner.x()), logical(corner.y()), logical(size->width), logical(size->height));
    }
    std::free(size);
    return rect;
}

std::optional<QRect> SebomPhotoFrame::client_rect() const
{
    xcb_connection_t *connection = x_connection();
    if (!connection || !root->isVisible() || !root->windowHandle())
        return std::nullopt;
    const auto window = xcb_window_t(root->winId());
    xcb_get_geometry_reply_t *size = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const std::optional<QPoint> place = size ? root_position(connection, window, size->root) : std::nullopt;
    std::optional<QRect> rect;
    if (size && place)
        rect = QRect(*place, QSize(size->width, size->height));
    std::free(size);
    return rect;
}

// Whether the window manager takes _NET_MOVERESIZE_WINDOW, read at each
// press (another window manager may have taken over meanwhile), not at each
// move of a drag.
bool SebomPhotoFrame::window_manager_moves_windows() const
{
    xcb_connection_t *connection = x_connection();
    if (!connection || !root->windowHandle())
        return false;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    static const xcb_atom_t supported = x_atom(connection, "_NET_SUPPORTED");
    static const xcb_atom_t move_resize = x_atom(connection, "_NET_MOVERESIZE_WINDOW");
    if (!screen || move_resize == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 1024), nullptr);
    bool offered = false;
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const auto *end = atoms + xcb_get_property_value_length(reply) / 4;
        offered = std::find(atoms, end, move_resize) != end;
    }
    std::free(reply);
    return offered;
}

// How a place asked of the window manager is meant: the frame's outer corner
// (north-west, the gravity the toolkit gives a window it placed by that
// corner) or the window's own place, whatever frame goes around it (static).
enum class Gravity : quint32 { NorthWest = 1, Static = 10 };

// Asks the window manager to put the window at place, and to make the window
// itself of size when one is given.
static void ask_move_resize(const QMainWindow *root, Gravity gravity, QPoint place, std::optional<QSize> size)
{
    xcb_connection_t *connection = x_connection();
    if (!connection || !root->windowHandle())
        return;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    static const xcb_atom_t move_resize = x_atom(connection, "_NET_MOVERESIZE_WINDOW");
    if (!screen)
        return;
    constexpr quint32 X_GIVEN = 1 << 8, Y_GIVEN = 1 << 9, WIDTH_GIVEN = 1 << 10, HEIGHT_GIVEN = 1 << 11,
                      FROM_USER_TOOL = 2 << 12;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(root->winId());
    message.type = move_resize;
    message.data.data32[0] = quint32(gravity) | X_GIVEN | Y_GIVEN | FROM_USER_TOOL | (size ? WIDTH_GIVEN | HEIGHT_GIVEN : 0);
    message.data.data32[1] = quint32(place.x());
    message.data.data32[2] = quint32(place.y());
    if (size) {
        message.data.data32[3] = quint32(size->width());
        message.data.data32[4] = quint32(size->height());
    }
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

void SebomPhotoFrame::move_client_to(QPoint client)
{
    ask_move_resize(root, Gravity::Static, client, std::nullopt);
}

// Asked by the frame's corner, from where the frame reaches now: openbox,
// once it has given a window its frame back, takes no static move.
void SebomPhotoFrame::put_client(QRect client)
{
    xcb_connection_t *connection = x_connection();
    if (!connection || !root->windowHandle())
        return;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;
    const auto window = xcb_window_t(root->winId());
    const QPoint now = root_position(connection, window, screen->root).value_or(client.topLeft());
    const QPoint reach = frame_reach(connection, window, screen->root, now);
    ask_move_resize(root, Gravity::NorthWest, client.topLeft() - reach, client.size());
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
