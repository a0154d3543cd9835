// Stands in for the folder dialog's program (src/folder_dialog/main.cpp) in
// the tests on Qt's offscreen platform, where nobody could answer a dialog
// of another process: the same arguments and the same records on standard
// output, the answer given by the test (tests/frame_fixture.h, ModalScript).
//
//   scripted_folder_dialog WINDOW TITLE [FOLDER ...]
//
// In the folder named by SEBOM_SCRIPTED_DIALOG it makes a named pipe
// "answer.PID", then writes "asked.PID": the title, the folder the real
// dialog would open in, and the folders it was given, a line each. It reads
// the pipe to its end: "chosen PATH" or "cancelled", which it passes on as
// its answer.

#include "contract/descriptor_writing.h"
#include "folder_dialog/start_folder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // As the real one: a dialog without its frame is of no use to anyone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1 || argc < 3)
        return 2;
    const QString folder = QFile::decodeName(qgetenv("SEBOM_SCRIPTED_DIALOG"));
    if (folder.isEmpty() || !QDir(folder).exists())
        return 3;
    const QDir talk(folder);
    const QString pid = QString::number(::getpid());
    const QByteArray pipe_path = QFile::encodeName(talk.filePath(QStringLiteral("answer.") + pid));
    if (::mkfifo(pipe_path.constData(), 0600) != 0)
        return 4;
    // Open before the test can know of it, so that its write finds a reader;
    // without a writer yet, poll waits rather than seeing the pipe's end.
    const int answer = ::open(pipe_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (answer < 0)
        return 4;

    QStringList start_folders;
    for (int i = 3; i < argc; ++i)
        start_folders.append(QFile::decodeName(argv[i]));
    QByteArray asked = QByteArray(argv[2]) + '\n' + QFile::encodeName(dialog_start_folder(start_folders)) + '\n';
    for (const QString &start : start_folders)
        asked += QFile::encodeName(start) + '\n';
    // Written whole, then named: the test never reads half of it.
    const QString writing = talk.filePath(QStringLiteral("writing.") + pid);
    QFile file(writing);
    if (!file.open(QIODevice::WriteOnly) || file.write(asked) != asked.size())
        return 5;
    file.close();
    if (!QFile::rename(writing, talk.filePath(QStringLiteral("asked.") + pid)))
        return 5;

    QByteArray record;
    for (;;) {
        pollfd readable{answer, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 6;
        }
        char chunk[4096];
        const ssize_t n = ::read(answer, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        record.append(chunk, n);
    }
    ::close(answer);
    ::unlink(pipe_path.constData());
    if (record != "cancelled" && !(record.startsWith("chosen ") && record.size() > 7))
        return 7;
    return failed(write_all(STDOUT_FILENO, record + '\0')) ? 1 : 0;
}
