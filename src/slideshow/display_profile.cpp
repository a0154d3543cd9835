#include "slideshow/display_profile.h"
#include "shell/x11_server.h"
#include "contract/decoder_protocol.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {

struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// The property's atom, once the X server knows the name: until some client
// sets a profile, there is none to read.
xcb_atom_t profile_atom(xcb_connection_t *connection)
{
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE) {
        const char *name = "_ICC_PROFILE";
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr));
        if (reply)
            atom = reply->atom;
    }
    return atom;
}

} // namespace

QByteArray display_profile()
{
    xcb_connection_t *connection = x_connection();
    if (!connection)
        return {};
    const xcb_atom_t atom = profile_atom(connection);
    if (atom == XCB_ATOM_NONE)
        return {};
    // The first screen's profile: the one the desktop names for the whole display.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, root, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, uint32_t(MAX_SCREEN_PROFILE / 4)),
        nullptr));
    // A profile is a string of bytes; anything else set under the name is not one.
    if (!reply || reply->format != 8 || reply->bytes_after > 0)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}
