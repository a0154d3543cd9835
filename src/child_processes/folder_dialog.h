#pragma once
// The folder dialog, shown by a small program of its own (sebom_folder_dialog)
// over the window. A dialog browses the user's folders, and a folder on a
// share that stopped answering holds whoever looks into it; in a process of
// its own that is the dialog, never the window. This class starts it, reads
// its answer, and gives it up: the process killed and its window taken down.

#include "contract/result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QWindow>
#include <functional>
#include <sys/types.h>

class QSocketNotifier;
struct xcb_connection_t;

class FolderDialogProcess : public QObject
{
public:
    enum class State { NotStarted, Open, Chosen, Cancelled, Failed };

    FolderDialogProcess() = default;
    ~FolderDialogProcess() override;

    // Shows the dialog over owner (0 for none), a window on the X server
    // owners_server (null when not on X), open in the first of start_folders
    // that is a folder (else in the user's home); or why its program cannot
    // be started.
    Status start(WId owner, const QString &title, const QStringList &start_folders, xcb_connection_t *owners_server);
    // Called once the dialog has answered, or has ended without an answer.
    std::function<void()> on_done;
    // Takes the dialog down, answered or not.
    void give_up();

    State state = State::NotStarted;
    QString folder;  // once Chosen
    QString failure; // once Failed: why the dialog could not be shown or answer

private:
    pid_t pid = -1;
    int pipe = -1;
    QSocketNotifier *readable = nullptr;
    QByteArray received;
    xcb_connection_t *x_server = nullptr;
    quint32 window = 0; // the dialog's X window, once shown

    void read_answer();
    QString why_it_ended();
    void finish(State how);
};

// The dialog's program: beside ours, or where an install puts it.
QString folder_dialog_program();
// For programs that are not installed beside it (tests): the dialog's
// program to start instead; an empty path goes back to the one beside ours.
void set_folder_dialog_program(const QString &path);
