#include "shell/photo_frame.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWindow>

// Changing a window flag hides the window and the window manager places a
// re-mapped window anew; put it back where it was, at the same size.
static void change_window_flag(QMainWindow *root, Qt::WindowType flag, bool on)
{
    if (root->windowFlags().testFlag(flag) == on)
        return;
    QPoint corner = root->pos();
    QSize size = root->size();
    bool visible = root->isVisible();
    root->setWindowFlag(flag, on);
    root->resize(size);
    root->move(corner);
    if (visible)
        root->show();
}

void SebomPhotoFrame::toggle_topmost()
{
    topmost = !topmost;
    change_window_flag(root, Qt::WindowStaysOnTopHint, topmost);
    save_config();
}

void SebomPhotoFrame::toggle_alpha()
{
    alpha_mode = !alpha_mode;
    root->setWindowOpacity(alpha_mode ? 0.8 : 1.0);
    save_config();
}

void SebomPhotoFrame::toggle_border()
{
    borderless = !borderless;
    change_window_flag(root, Qt::FramelessWindowHint, borderless);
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

void SebomPhotoFrame::start_move(QMouseEvent *event)
{
    QPoint at = event->position().toPoint();
    x = at.x();
    y = at.y();
    if (client_cannot_move_itself() && root->windowHandle())
        root->windowHandle()->startSystemMove();
}

void SebomPhotoFrame::do_move(QMouseEvent *event)
{
    if (client_cannot_move_itself())
        return; // the window system is moving the window
    QPoint pointer = event->globalPosition().toPoint();
    apply_geometry(format_position(pointer.x() - x, pointer.y() - y));
}
