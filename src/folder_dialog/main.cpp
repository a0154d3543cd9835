// The folder dialog, in a process of its own. Qt's dialog looks at the
// folders it shows from a thread of its process, and waits for that thread
// when it goes; in a share that stopped answering that wait never ends. Here
// it can hold this process only: the frame goes on, and gives us up when it
// ends.
//
//   sebom_folder_dialog WINDOW TITLE [FOLDER ...]
//
// WINDOW is the frame's X window (0 for none), which the dialog stays above
// as its modal dialog. The dialog opens in the first FOLDER that is a folder
// (looking is this process's business: a folder may be on a share gone away),
// else in the user's home. Standard output gets records, each ended by a NUL
// byte: "window ID" once the dialog is shown, then "chosen PATH" or
// "cancelled". Then the process ends at once, without waiting for a thread
// that may be stuck in a file system.

#include "contract/descriptor_writing.h"
#include "folder_dialog/start_folder.h"

#include <QApplication>
#include <QFileDialog>
#include <QWindow>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A frame that takes no more records has gone: so does the dialog.
void write_record(const QByteArray &record)
{
    if (failed(write_all(STDOUT_FILENO, record + '\0')))
        ::_exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    // A dialog without its frame is of no use to anyone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1 || argc < 3)
        return 2;
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    const WId owner = QByteArray(argv[1]).toULongLong(nullptr, 0);
    QFileDialog dialog(nullptr, QString::fromUtf8(argv[2]));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setWindowModality(Qt::ApplicationModal);
    QStringList start_folders;
    for (int i = 3; i < argc; ++i)
        start_folders.append(QFile::decodeName(argv[i]));
    dialog.setDirectory(dialog_start_folder(start_folders));
    // The window system keeps a dialog above the window it is transient for.
    dialog.winId();
    if (owner && QGuiApplication::platformName() == QLatin1String("xcb"))
        if (QWindow *frame = QWindow::fromWinId(owner))
            dialog.windowHandle()->setTransientParent(frame);
    QObject::connect(&dialog, &QDialog::finished, [&](int result) {
        // Gone from the screen first: whatever may still hang in this
        // process, the user sees the answer taken.
        dialog.hide();
        QCoreApplication::processEvents();
        const QStringList files = dialog.selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
            write_record("chosen " + QFile::encodeName(files.first()));
        else
            write_record("cancelled");
        ::_exit(0);
    });
    dialog.show();
    write_record("window " + QByteArray::number(quint64(dialog.winId())));
    return app.exec();
}
