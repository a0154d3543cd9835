/*
 * Runs the folder dialog as a child process and turns what it writes on its standard output into
 * one final state. start() launches the program on a pipe and watches that pipe from the event
 * loop; read_answer() gathers NUL-ended records until one of them, or the end of the pipe, settles
 * the outcome. finish() then stores the state, releases process and pipe through give_up(), and
 * calls on_done last. Killed processes go into one list shared by all dialogs, which is reaped
 * without waiting at the next start or release.
 */
#include "child_processes/folder_dialog.h"
#include "contract/system_error.h"
#include "child_processes/helper_programs.h"
#include "window_system/x_server.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QList>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString DIALOG_NAME = QStringLiteral("sebom_folder_dialog");
// A dialog's record is a word and a path; a path is at most PATH_MAX bytes.
constexpr qsizetype MAX_RECORD = 16 + 4096;
const QString NONSENSE_ANSWER = QStringLiteral("the folder dialog gave an answer that makes no sense");

QString &dialog_override()
{
    static QString path;
    return path;
}

// Dialogs given up or ended, not yet waited for.
QList<pid_t> &unreaped()
{
    static QList<pid_t> pids;
    return pids;
}

// With WNOHANG, waitpid gives 0 only while the process is still there; its pid (now reaped) or -1
// (not ours to wait for) both take it off the list.
void reap_ended()
{
    unreaped().removeIf([](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Closes the dialog's connection to the X server from the server's side:
// its windows go even while its process, stuck in a file system, cannot end.
void take_down(xcb_connection_t *x_server, quint32 window)
{
    if (!window)
        return;
    if (const std::optional<XServer> x = XServer::of(x_server))
        x->kill_client(window);
}

} // namespace

QString folder_dialog_program()
{
    if (!dialog_override().isEmpty())
        return dialog_override();
    return helper_program(DIALOG_NAME);
}

void set_folder_dialog_program(const QString &path)
{
    dialog_override() = path;
}

// on_done is not called from here, since give_up() only releases.
FolderDialogProcess::~FolderDialogProcess()
{
    give_up();
}

Status FolderDialogProcess::start(WId owner, const QString &title, const QStringList &start_folders,
                                  xcb_connection_t *owners_server)
{
    reap_ended();
    x_server = owners_server;
    const QString cannot_show = QStringLiteral("cannot show the folder dialog: ");
    const QByteArray program = QFile::encodeName(folder_dialog_program());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return Failure{cannot_show + system_text(errno)};
    QList<QByteArray> arguments{QByteArray::number(quint64(owner)), title.toUtf8()};
    for (const QString &folder : start_folders)
        arguments.append(QFile::encodeName(folder));
    HelperLaunch launch;
    launch.program = program;
    launch.arguments = arguments;
    launch.output = ends[1];
    // Our copy of the write end is closed right after the launch, failed or not: while we held it,
    // the pipe would never report its end, and a dialog that died silently would go unnoticed.
    const Result<pid_t> launched = launch_helper(launch);
    ::close(ends[1]);
    if (const Failure *failure = failed(launched)) {
        ::close(ends[0]);
        return Failure{cannot_show + failure->text};
    }
    pid = *value_of(launched);
    pipe = ends[0];
    ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) | O_NONBLOCK);
    readable = new QSocketNotifier(qintptr(pipe), QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, [this] { read_answer(); });
    state = State::Open;
    return succeeded();
}

void FolderDialogProcess::read_answer()
{
    char chunk[4096];
    // Reads until the pipe is empty, which works only because it is non-blocking; a record cut off
    // between two reads stays in received until the rest arrives.
    for (;;) {
        const ssize_t n = ::read(pipe, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            failure = why_it_ended();
            return finish(State::Failed);
        }
        received.append(chunk, n);
        // For "window 41" and "chosen /a", each NUL-ended, the first NUL is at 9: ten bytes are
        // removed, mid(7) gives 41, and the next round yields the folder "/a".
        for (qsizetype end; (end = received.indexOf('\0')) >= 0;) {
            const QByteArray record = received.left(end);
            received.remove(0, end + 1);
            // The only record that does not end the exchange; text that is no number becomes 0,
            // which counts as no window.
            if (record.startsWith("window ")) {
                window = record.mid(7).toUInt();
            } else if (record == "cancelled") {
                return finish(State::Cancelled);
            } else if (record.startsWith("chosen ") && record.size() > 7) {
                folder = QFile::decodeName(record.mid(7));
                return finish(State::Chosen);
            } else {
                failure = NONSENSE_ANSWER;
                return finish(State::Failed);
            }
        }
        // Checked after whole records are taken out, so it bounds a single unfinished one: 4112
        // bytes may still wait for their NUL, 4113 are refused.
        if (received.size() > MAX_RECORD) {
            failure = NONSENSE_ANSWER;
            return finish(State::Failed);
        }
    }
}

// The dialog closed its end without an answer: it has ended, or is ending.
// How, if it is over within a moment; the window waits no longer than that.
QString FolderDialogProcess::why_it_ended()
{
    const QString name = QFileInfo(folder_dialog_program()).fileName();
    int status = 0;
    pid_t ended = 0;
    // At most 50 pauses of 2 ms, so the window is held for about 100 ms.
    for (int tries = 0; tries < 50 && ended == 0; ++tries) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            ::usleep(2000);
    }
    // Still running, or the wait failed: pid stays set, so that the give_up() in finish() kills
    // it.
    if (ended != pid)
        return QStringLiteral("%1 ended without an answer").arg(name);
    pid = -1; // waited for: nothing to end or reap
    if (WIFSIGNALED(status))
        return QStringLiteral("%1 was ended by signal %2 (%3)")
            .arg(name)
            .arg(WTERMSIG(status))
            .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
    return QStringLiteral("%1 ended with status %2 without an answer").arg(name).arg(WEXITSTATUS(status));
}

void FolderDialogProcess::finish(State how)
{
    state = how;
    // An answered dialog has taken its window down itself.
    window = 0;
    give_up();
    // Comes last, so the callee finds the state and answer in place and the process already
    // released; read_answer() returns straight after.
    if (on_done)
        on_done();
}

// Can be called repeatedly, as each handle is reset once released. It leaves state as it was, so a
// dialog given up while open still reads Open.
void FolderDialogProcess::give_up()
{
    delete readable;
    readable = nullptr;
    if (pipe >= 0)
        ::close(pipe);
    pipe = -1;
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        take_down(x_server, window);
        unreaped().append(pid);
        reap_ended();
    }
    pid = -1;
    window = 0;
}
