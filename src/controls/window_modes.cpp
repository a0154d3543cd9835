#include "shell/photo_frame.h"
#include "window_system/x_server.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWindow>
#include <optional>

// Qt gives a frameless window KDE's "override" type beside the normal one.
// KWin reads a window's type once, when it takes the window in, and a window
// that came with that mark never gets a frame again, whatever its Motif hints
// ask later: a frame taken away at start-up would never come back. The frame
// is the Motif hints' business alone, so the window's type stays plain
// normal, written again after each change of flags (Qt writes its own then)
// and before the window is first shown.
static void write_plain_window_type(QWidget *root)
{
    QWindow *window = root->windowHandle();
    const std::optional<XServer> x = XServer::of_toolkit();
    if (window && x)
        x->set_normal_window_type(window->winId());
}

void SebomPhotoFrame::keep_window_type_plain()
{
    write_plain_window_type(root);
}

// QWidget::setWindowFlags would destroy the native window and map a new one,
// which flickers and lets the window manager place it anew. A shown window
// gets the change on its existing native window instead, which the window
// system applies in place; the widget is told the same flags.
//
// The window manager then places the window by its own lights: openbox puts
// a frame given back with its corner where the photo was, mutter keeps the
// outer size when the frame goes, so that the photo grows by the title bar,
// and the toolkit still counts a frame that has gone. The photo is what the
// person looks at: it stays where the X server had it, as big as it was, and
// the frame comes and goes around it. That rule needs nothing of the frame to
// come, which X cannot always tell (labwc draws frames on its Wayland side,
// mutter leaves stale extents): the window manager is asked for the window's
// own place and size, and its later answers are put right for a moment.
void SebomPhotoFrame::change_window_flag(Qt::WindowType flag, bool on)
{
    Qt::WindowFlags flags = root->windowFlags();
    if (flags.testFlag(flag) == on)
        return;
    flags.setFlag(flag, on);
    QWindow *window = root->windowHandle();
    if (!window || !root->isVisible()) {
        root->setWindowFlags(flags);
        return;
    }
    const std::optional<QRect> client = window_manager_moves_windows() ? client_rect() : std::nullopt;
    const QPoint corner = root->pos();
    const QSize size = root->size();
    root->overrideWindowFlags(flags);
    window->setFlags(flags);
    write_plain_window_type(root);
    if (!client) {
        root->resize(size);
        root->move(corner);
        return;
    }
    toggled_place = client;
    since_toggle.start();
    since_asked.invalidate();
    toggle_watch.start(TOGGLE_WATCH_MS);
}

// Called as the window system reports the window moved or resized, and by
// toggle_watch.
void SebomPhotoFrame::keep_toggled_place()
{
    if (toggled_place && !closing && since_toggle.elapsed() > TOGGLE_SETTLE_MS)
        toggled_place.reset();
    if (!toggled_place || closing) {
        toggle_watch.stop();
        return;
    }
    const std::optional<QRect> now = client_rect();
    if (!now || *now == *toggled_place)
        return;
    if (since_asked.isValid() && since_asked.elapsed() < TOGGLE_WATCH_MS)
        return;
    since_asked.start();
    put_client(*toggled_place);
}

// Qt sends what a command asks of the window system when it next handles the
// window system's events, which may be long after a key press or a timer has
// run: hand it over at once, so what the user did is what the screen shows.
void SebomPhotoFrame::flush_to_window_system()
{
    if (const std::optional<XServer> x = XServer::of_toolkit())
        x->flush();
}

void SebomPhotoFrame::toggle_topmost()
{
    topmost = !topmost;
    change_window_flag(Qt::WindowStaysOnTopHint, topmost);
    save_config();
}

// The window's opacity at rest: translucent mode shows the desktop through it.
double SebomPhotoFrame::base_opacity() const
{
    return alpha_mode ? 0.8 : 1.0;
}

void SebomPhotoFrame::toggle_alpha()
{
    alpha_mode = !alpha_mode;
    set_opacity(base_opacity());
    save_config();
}

void SebomPhotoFrame::toggle_border()
{
    borderless = !borderless;
    change_window_flag(Qt::FramelessWindowHint, borderless);
    save_config();
}

void SebomPhotoFrame::send_back()
{
    root->lower();
}

static bool client_cannot_move_itself()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The offset is taken from the window's outer corner, not from the corner of
// the widget pressed: the window then moves exactly as far as the pointer,
// wherever the press lands (photo or clock) and with or without the frame.
// The corner is the window system's own: right after the frame was taken away
// or given back the toolkit still has the old frame's.
void SebomPhotoFrame::start_move(QMouseEvent *event)
{
    pointer_at_press = event->globalPosition().toPoint();
    const QPoint offset = pointer_at_press - outer_corner();
    x = offset.x();
    y = offset.y();
    toggled_place.reset(); // the person moves the window from here on
    const std::optional<QRect> client = window_manager_moves_windows() ? client_rect() : std::nullopt;
    client_at_press = client ? std::optional<QPoint>(client->topLeft()) : std::nullopt;
    if (client_cannot_move_itself() && root->windowHandle())
        root->windowHandle()->startSystemMove();
}

void SebomPhotoFrame::do_move(QMouseEvent *event)
{
    if (client_cannot_move_itself())
        return; // the window system is moving the window
    QPoint pointer = event->globalPosition().toPoint();
    // Asked of the window manager by the window's own place, which no frame
    // enters into; the toolkit's move would count the frame as it last heard
    // of it, and right after a frame toggle that may still be the old one.
    if (client_at_press) {
        move_client_to(*client_at_press + (pointer - pointer_at_press) * root->devicePixelRatioF());
        return;
    }
    apply_geometry(format_position(pointer.x() - x, pointer.y() - y));
}
