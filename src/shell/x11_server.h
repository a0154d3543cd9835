#pragma once
// The X server the window is on, for what the toolkit neither says nor sends
// itself: the desktop's window manager and compositor, where the server
// really has the window, the window's type. Every call is a round trip.

#include <QByteArray>
#include <xcb/xcb.h>

// The toolkit's own connection; null when the program does not run on X.
xcb_connection_t *x_connection();
// The atom of a name, made if the server has none yet; XCB_ATOM_NONE on failure.
xcb_atom_t x_atom(xcb_connection_t *connection, const char *name);
// A property's value as bytes (up to 256 of them); empty when it is not there
// or of another type.
QByteArray x_property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
