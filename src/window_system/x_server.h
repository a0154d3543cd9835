#pragma once
// The X server the window is on, for what the toolkit neither says nor sends
// itself: the desktop's window manager and compositor, where the server
// really has the window and how far the window manager's frame reaches, the
// moves asked of the window manager, the window's type, the screen's colour
// profile. Every xcb call of the window's process is made here, and every
// reply is freed by the type that holds it. A query is a round trip; a
// request waits in the connection's buffer until flush().

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QtGui/qwindowdefs.h>
#include <optional>

struct xcb_connection_t;

// The toolkit's own connection; null when the program does not run on X.
xcb_connection_t *x_connection();

// How far a window manager's frame reaches on each side of a window, in the
// server's pixels, as _NET_FRAME_EXTENTS announces it.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// How far the frame reaches left of and above a window, given the room
// between the window's corner and its outermost ancestor's. A window manager
// may leave stale extents behind (mutter keeps a title bar's on a window it
// no longer frames), so the frame is never taken to reach further than that
// room, which holds whatever frame there really is; with no extents
// announced, the room is the frame.
QPoint frame_reach(const std::optional<FrameExtents> &extents, QPoint room);

// How a place asked of the window manager is meant: the frame's outer corner
// (north-west, the gravity the toolkit gives a window it placed by that
// corner) or the window's own place, whatever frame goes around it (static).
enum class Gravity : quint32 { NorthWest = 1, Static = 10 };

class XServer
{
public:
    // The toolkit's connection, on the screen it was opened on; nothing when
    // the program does not run on X.
    static std::optional<XServer> of_toolkit();
    // The same for a connection taken from the toolkit earlier and kept
    // (the folder dialog's owner's); nothing for none.
    static std::optional<XServer> of(xcb_connection_t *connection);

    // The desktop.
    bool compositing() const;       // a compositing manager holds the screen's _NET_WM_CM_Sn
    QString window_manager() const; // the name on its _NET_SUPPORTING_WM_CHECK window; empty for none
    bool takes_move_resize() const; // _NET_MOVERESIZE_WINDOW among the window manager's _NET_SUPPORTED
    // The ICC profile in the root window's _ICC_PROFILE; empty when none is
    // set, when it is not a string of bytes, or when it is longer than most.
    QByteArray colour_profile(qsizetype most) const;

    // A window and its ancestors.
    std::optional<QPoint> root_position(WId window) const; // its corner on the root window
    std::optional<QRect> window_rect(WId window) const;    // its corner there and its size
    // Its last ancestor below the root window, which holds the window
    // manager's frame; the window itself when it has none.
    WId outermost_ancestor(WId window) const;
    std::optional<FrameExtents> frame_extents(WId window) const;

    // Requests.
    // Asks the window manager to put the window at place, and to make the
    // window itself of size when one is given; sent at once.
    void ask_move_resize(WId window, Gravity gravity, QPoint place, std::optional<QSize> size) const;
    void set_normal_window_type(WId window) const; // _NET_WM_WINDOW_TYPE_NORMAL alone
    // Closes the connection of the client that made window, from the
    // server's side; sent at once.
    void kill_client(quint32 window) const;
    void flush() const;

private:
    XServer(xcb_connection_t *connection, int screen_number, quint32 root);

    xcb_connection_t *connection;
    int screen_number;
    quint32 root;
};
