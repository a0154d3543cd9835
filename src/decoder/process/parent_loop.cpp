#include "decoder/process/parent_loop.h"
#include "contract/worker_control.h"

#include <QHash>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A worker this parent forked and has not reaped yet.
struct ForkedWorker {
    pid_t pid;
};

// Reports every worker that has ended, by its ticket.
void reap(int control, QHash<quint32, ForkedWorker> &workers)
{
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        for (auto it = workers.begin(); it != workers.end(); ++it) {
            if (it->pid != pid)
                continue;
            send_control(control, {ControlKind::Ended, it.key(), status});
            workers.erase(it);
            break;
        }
    }
}

[[noreturn]] void run_worker(pid_t parent, int control, int socket, WorkerTask task, const WorkerMain &worker)
{
    // A worker never outlives its parent, which never outlives the window.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
    // From here on the death signal holds: the parent waits for this stop
    // before it tells the window the worker has started, and so before the
    // window may stop it in turn. A worker stopped any earlier would be
    // left behind, stopped for good, by a window that died abruptly.
    ::kill(::getpid(), SIGSTOP);
    ::close(control);
    std::signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    worker(socket, task);
    ::_exit(0);
}

// Waits for a worker just forked to stop itself once its death signal is
// set. False, with its wait status, when it ended instead.
bool death_signal_set(pid_t pid, int &status)
{
    pid_t waited;
    do
        waited = ::waitpid(pid, &status, WUNTRACED);
    while (waited < 0 && errno == EINTR);
    return waited == pid && WIFSTOPPED(status);
}

// Why fork_worker may not fork a worker now, as the value of its NotStarted;
// nothing when it may.
std::optional<qint64> refusal(const ControlMessage &start, const QHash<quint32, ForkedWorker> &workers)
{
    // Forking copies only the calling thread: a second thread holding a lock
    // (the allocator's, the image library's) would leave it locked for good
    // in the worker. Never fork then.
    const int threads = thread_count();
    if (threads != 1)
        return -qint64(threads);
    if (start.value != qint64(WorkerTask::Photo) && start.value != qint64(WorkerTask::Listing)
        && start.value != qint64(WorkerTask::Check))
        return EINVAL;
    if (workers.size() >= MAX_LIVE_WORKERS || workers.contains(start.ticket))
        return EAGAIN;
    return std::nullopt;
}

void fork_worker(int control, const ControlMessage &start, int socket, QHash<quint32, ForkedWorker> &workers,
                  const WorkerMain &worker)
{
    const quint32 ticket = start.ticket;
    if (const std::optional<qint64> refused = refusal(start, workers)) {
        ::close(socket);
        send_control(control, {ControlKind::NotStarted, ticket, *refused});
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        run_worker(parent, control, socket, WorkerTask(start.value), worker);
    const int code = errno;
    ::close(socket);
    if (pid < 0) {
        send_control(control, {ControlKind::NotStarted, ticket, code});
        return;
    }
    int status = 0;
    if (!death_signal_set(pid, status)) {
        send_control(control, {ControlKind::Started, ticket, pid});
        send_control(control, {ControlKind::Ended, ticket, status});
        return;
    }
    // Going again before the window hears of it: a stop the window sends
    // once it has is never undone here.
    ::kill(pid, SIGCONT);
    workers.insert(ticket, {pid});
    send_control(control, {ControlKind::Started, ticket, pid});
}

} // namespace

int thread_count()
{
    // The twentieth field of /proc/self/stat, counted after the name's ')'.
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char *at = std::strrchr(text, ')');
    for (int field = 2; at && field < 20; ++field)
        at = std::strchr(at + 1, ' ');
    return at ? std::atoi(at + 1) : 0;
}

int serve_workers(int control, const WorkerMain &worker, const std::function<void()> &when_idle)
{
    // SIGCHLD stays blocked but while the parent waits, so that a worker's
    // end wakes the wait and is never missed between a check and the wait.
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    wake.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &wake, nullptr);
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGCHLD);

    QHash<quint32, ForkedWorker> workers;
    bool idle_work_done = !when_idle;
    const timespec idle_wait{IDLE_WORK_MS / 1000, (IDLE_WORK_MS % 1000) * 1'000'000L};
    for (;;) {
        reap(control, workers);
        pollfd ready{control, POLLIN, 0};
        const int n = ::ppoll(&ready, 1, idle_work_done ? nullptr : &idle_wait, &waiting);
        if (n == 0) {
            when_idle();
            idle_work_done = true;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        ControlMessage message;
        int socket = -1;
        const ControlRead read = receive_control(control, message, &socket);
        if (read == ControlRead::Nothing)
            continue;
        if (read != ControlRead::Message)
            break;
        if (message.kind == ControlKind::Start)
            fork_worker(control, message, socket, workers, worker);
        else if (message.kind == ControlKind::Stop && workers.contains(message.ticket))
            ::kill(workers.value(message.ticket).pid, SIGKILL); // not reaped yet: still ours
    }
    // The window has gone: nothing a worker does is wanted any more.
    for (const ForkedWorker &w : std::as_const(workers))
        ::kill(w.pid, SIGKILL);
    return 0;
}
