#include "window_system/x_server.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {

struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
// A reply of the server's, freed with it.
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// The atom of a name, made if the server has none yet; XCB_ATOM_NONE on failure.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property's value as bytes (up to 256 of them); empty when it is not there
// or of another type.
QByteArray property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    if (name == XCB_ATOM_NONE)
        return {};
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 64), nullptr));
    if (!reply || reply->type != type)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

} // namespace

xcb_connection_t *x_connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

QPoint frame_reach(const std::optional<FrameExtents> &extents, QPoint room)
{
    const int left_room = std::max(0, room.x()), top_room = std::max(0, room.y());
    if (!extents)
        return {left_room, top_room};
    return {std::clamp(extents->left, 0, left_room), std::clamp(extents->top, 0, top_room)};
}

std::optional<XServer> XServer::of_toolkit()
{
    return of(x_connection());
}

// The screen is the one the display's name gives, as the toolkit opened it
// ("0" unless the name says otherwise).
std::optional<XServer> XServer::of(xcb_connection_t *connection)
{
    if (!connection)
        return std::nullopt;
    int screen_number = 0;
    char *host = nullptr;
    int display_number = 0;
    if (!xcb_parse_display(nullptr, &host, &display_number, &screen_number))
        screen_number = 0;
    std::free(host);
    const xcb_setup_t *setup = xcb_get_setup(connection); // none once the connection has failed
    if (!setup)
        return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    if (!screens.data)
        return std::nullopt;
    return XServer(connection, screen_number, screens.data->root);
}

XServer::XServer(xcb_connection_t *connection, int screen_number, quint32 root)
    : connection(connection), screen_number(screen_number), root(root)
{
}

bool XServer::compositing() const
{
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screen_number);
    const xcb_atom_t manager = atom(connection, selection.constData());
    if (manager == XCB_ATOM_NONE)
        return false;
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

QString XServer::window_manager() const
{
    const QByteArray check = property(connection, root, atom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.size() != sizeof(xcb_window_t))
        return {};
    xcb_window_t wm_window;
    std::memcpy(&wm_window, check.constData(), sizeof wm_window);
    const xcb_atom_t name = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    return QString::fromUtf8(property(connection, wm_window, name, utf8));
}

// Read at each call: another window manager may have taken over meanwhile.
bool XServer::takes_move_resize() const
{
    static const xcb_atom_t supported = atom(connection, "_NET_SUPPORTED");
    static const xcb_atom_t move_resize = atom(connection, "_NET_MOVERESIZE_WINDOW");
    if (move_resize == XCB_ATOM_NONE)
        return false;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const auto *end = atoms + xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, end, move_resize) != end;
}

// The property's atom is looked for, never made: until some client sets a
// profile there is none to read, and it is kept once the server has it.
QByteArray XServer::colour_profile(qsizetype most) const
{
    static xcb_atom_t profile = XCB_ATOM_NONE;
    if (profile == XCB_ATOM_NONE) {
        const char *name = "_ICC_PROFILE";
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr));
        if (reply)
            profile = reply->atom;
    }
    if (profile == XCB_ATOM_NONE)
        return {};
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, profile, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t(most / 4)),
        nullptr));
    // A profile is a string of bytes; anything else set under the name is not one.
    if (!reply || reply->format != 8 || reply->bytes_after > 0)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

std::optional<QPoint> XServer::root_position(WId window) const
{
    const Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, xcb_window_t(window), root, 0, 0), nullptr));
    if (!place)
        return std::nullopt;
    return QPoint(place->dst_x, place->dst_y);
}

std::optional<QRect> XServer::window_rect(WId window) const
{
    const Reply<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, xcb_window_t(window)), nullptr));
    if (!size)
        return std::nullopt;
    const std::optional<QPoint> place = root_position(window);
    if (!place)
        return std::nullopt;
    return QRect(*place, QSize(size->width, size->height));
}

// No deeper than 16: a window manager nests its frame a level or two deep.
WId XServer::outermost_ancestor(WId window) const
{
    xcb_window_t outermost = xcb_window_t(window);
    for (int depth = 0; depth < 16; ++depth) {
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, outermost), nullptr));
        const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_NONE);
        if (parent == XCB_NONE || parent == root)
            break;
        outermost = parent;
    }
    return outermost;
}

// Read from the server each time: a frame changed a moment ago (a double
// click) is announced here before the toolkit hears of it.
std::optional<FrameExtents> XServer::frame_extents(WId window) const
{
    static const xcb_atom_t extents_atom = atom(connection, "_NET_FRAME_EXTENTS");
    const QByteArray extents = property(connection, xcb_window_t(window), extents_atom, XCB_ATOM_CARDINAL);
    if (extents.size() < qsizetype(4 * sizeof(quint32)))
        return std::nullopt;
    quint32 sides[4]; // left, right, top, bottom
    std::memcpy(sides, extents.constData(), sizeof sides);
    return FrameExtents{int(sides[0]), int(sides[1]), int(sides[2]), int(sides[3])};
}

void XServer::ask_move_resize(WId window, Gravity gravity, QPoint place, std::optional<QSize> size) const
{
    static const xcb_atom_t move_resize = atom(connection, "_NET_MOVERESIZE_WINDOW");
    constexpr quint32 X_GIVEN = 1 << 8, Y_GIVEN = 1 << 9, WIDTH_GIVEN = 1 << 10, HEIGHT_GIVEN = 1 << 11,
                      FROM_USER_TOOL = 2 << 12;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window);
    message.type = move_resize;
    message.data.data32[0] = quint32(gravity) | X_GIVEN | Y_GIVEN | FROM_USER_TOOL | (size ? WIDTH_GIVEN | HEIGHT_GIVEN : 0);
    message.data.data32[1] = quint32(place.x());
    message.data.data32[2] = quint32(place.y());
    if (size) {
        message.data.data32[3] = quint32(size->width());
        message.data.data32[4] = quint32(size->height());
    }
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

void XServer::set_normal_window_type(WId window) const
{
    static const xcb_atom_t type = atom(connection, "_NET_WM_WINDOW_TYPE");
    static const xcb_atom_t normal = atom(connection, "_NET_WM_WINDOW_TYPE_NORMAL");
    if (type == XCB_ATOM_NONE || normal == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window), type, XCB_ATOM_ATOM, 32, 1, &normal);
}

void XServer::kill_client(quint32 window) const
{
    // The window may be gone already; that error is of no interest.
    xcb_discard_reply(connection, xcb_kill_client_checked(connection, window).sequence);
    xcb_flush(connection);
}

void XServer::flush() const
{
    xcb_flush(connection);
}
