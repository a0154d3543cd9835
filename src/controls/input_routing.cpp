// Which operation a key, a mouse action or the window system's close request
// runs; the keys are those of the table of commands.

#include "controls/commands.h"
#include "shell/photo_frame.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>

void SebomPhotoFrame::bind_keys()
{
    // Keys go to whichever widget of the window has the focus; one filter on
    // the application sees them all and keeps those meant for our window.
    qApp->installEventFilter(this);
}

bool SebomPhotoFrame::handle_key(QKeyEvent *event)
{
    const bool chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    for (const Command &command : commands())
        for (const CommandKey &key : command.keys)
            if (key.code && event->key() == key.code && (key.with_modifier || !chord)) {
                (this->*command.operation)();
                return true;
            }
    if (chord)
        return false;
    const QString typed = event->text();
    for (const Command &command : commands())
        for (const CommandKey &key : command.keys)
            if (!key.code && typed == QLatin1Char(key.typed)) {
                (this->*command.operation)();
                return true;
            }
    return false;
}

// While the folder dialog is open the window takes no input, as under any
// modal dialog; a close request gives the dialog up.
static bool is_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

bool SebomPhotoFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (folder_dialog.wait) {
        if (event->type() == QEvent::Close && watched == root) {
            event->ignore();
            folder_dialog.close_asked = true;
            folder_dialog.wait->quit();
            return true;
        }
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->window() == root && is_input(event->type()))
            return true;
    }
    switch (event->type()) {
    case QEvent::Close:
        if (watched == root && !closing) {
            event->ignore();
            on_close();
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->window() == root && !closing) {
            const bool handled = handle_key(static_cast<QKeyEvent *>(event));
            flush_to_window_system();
            return handled;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        if ((watched == label || watched == clock_label) && !closing) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (event->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton)
                toggle_border();
            else if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
                start_move(mouse);
            else if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
                do_move(mouse);
            else
                break;
            flush_to_window_system();
            return true;
        }
        break;
    case QEvent::Resize:
        if (watched == label)
            place_clock();
        if (watched == root)
            keep_toggled_place();
        break;
    case QEvent::Move:
        if (watched == root)
            keep_toggled_place();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
