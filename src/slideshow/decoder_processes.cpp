#include "slideshow/decoder_processes.h"
#include "contract/decoder_protocol.h"
#include "contract/system_error.h"
#include "contract/worker_control.h"
#include "shell/helper_programs.h"

#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *const DECODER_NAME = "sebom_photo_decoder";
// A worker's end shows on its socket a moment before the parent says how it
// ended; past this the photo fails without saying how.
constexpr int STATUS_WAIT_MS = 2000;

QString &decoder_override()
{
    static QString path;
    return path;
}

// A parent started before the application object, not yet taken over.
struct EarlyParent {
    pid_t pid = -1;
    int control = -1;
    QString error;
};
std::optional<EarlyParent> &early_parent()
{
    static std::optional<EarlyParent> early;
    return early;
}

// What the decoder keeps of our environment: nothing that reaches the
// display, the session bus, an agent or the user's files, only what the
// sanitizers of a test build read. Its libraries are bound as it starts, so
// that no worker pays for looking up a symbol on first use.
QList<QByteArray> decoder_environment()
{
    QList<QByteArray> kept{"LD_BIND_NOW=1"};
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        for (const char *name : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
            if (text.startsWith(name))
                kept.append(text);
    }
    return kept;
}

// Spawns the decoder parent with the control socket as standard input and
// output, and our standard error only to say why it could not lock itself
// in; it puts /dev/null there before it forks a worker. No other descriptor
// of ours reaches it.
EarlyParent spawn_parent(bool quiet)
{
    EarlyParent started;
    const QByteArray program = QFile::encodeName(photo_decoder_program());
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        started.error = QStringLiteral("the photo decoder could not run: ") + system_text(errno);
        return started;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A session of its own: no controlling terminal to push keys into.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    char quiet_flag[] = "--quiet";
    char *argv[] = {const_cast<char *>(program.constData()), quiet ? quiet_flag : nullptr, nullptr};
    QList<QByteArray> environment = decoder_environment();
    QList<char *> envp;
    for (QByteArray &entry : environment)
        envp.append(entry.data());
    envp.append(nullptr);
    const int error = ::posix_spawn(&started.pid, program.constData(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (error != 0) {
        ::close(pair[0]);
        started.pid = -1;
        started.error = QStringLiteral("the photo decoder could not run: ")
                            + errno_text(error, QString::fromLocal8Bit(program));
        return started;
    }
    started.control = pair[0];
    ::fcntl(started.control, F_SETFL, ::fcntl(started.control, F_GETFL) | O_NONBLOCK);
    return started;
}

// listing: the worker was listing a folder, not reading a photo.
QString ended_text(std::optional<int> status, bool listing)
{
    QString text = listing ? QStringLiteral("the photo decoder stopped while listing it")
                           : QStringLiteral("the photo decoder stopped on this photo");
    if (status && WIFSIGNALED(*status))
        text += QStringLiteral(" (signal %1: %2)").arg(WTERMSIG(*status)).arg(QString::fromLocal8Bit(strsignal(WTERMSIG(*status))));
    else if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == DECODER_UNCONFINED_STATUS)
        text = QStringLiteral("the photo decoder cannot lock itself in, so it decodes nothing");
    return text;
}

} // namespace

QString photo_decoder_program()
{
    if (!decoder_override().isEmpty())
        return decoder_override();
    return helper_program(QLatin1String(DECODER_NAME));
}

void set_photo_decoder_program(const QString &path)
{
    decoder_override() = path;
}

void start_photo_decoder_early()
{
    if (!early_parent())
        early_parent() = spawn_parent(false);
}

DecoderProcesses::DecoderProcesses()
{
    status_wait.setSingleShot(true);
    connect(&status_wait, &QTimer::timeout, this, [this] {
        for (std::optional<Job> *held : {&job, &listing})
            if (*held && (*held)->ended)
                worker_ended(*held);
    });
}

DecoderProcesses::~DecoderProcesses()
{
    for (std::optional<Job> *held : {&job, &listing})
        if (*held)
            close_job(*held);
    drop_spare();
    // The parent never waits on a file, so it ends at once; its workers
    // follow it, those stuck in a read as soon as the read returns.
    if (parent > 0) {
        const pid_t pid = parent;
        stop_parent();
        for (int i = 0; i < 200 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            ::usleep(1000);
    }
}

void DecoderProcesses::warm_up()
{
    if (parent < 0)
        start_parent();
    start_spare();
}

QString DecoderProcesses::start_parent()
{
    unreaped.removeIf([](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    EarlyParent started;
    if (early_parent() && early_parent()->pid > 0 && decoder_override().isEmpty()) {
        started = *early_parent();
        early_parent()->pid = -1;
    } else {
        // What the decoder can say on standard error, it says once per run.
        started = spawn_parent(parent_started_before || early_parent().has_value());
    }
    if (started.pid < 0)
        return started.error;
    parent = started.pid;
    control = started.control;
    parent_started_before = true;
    ++generation;
    control_notifier = new QSocketNotifier(qintptr(control), QSocketNotifier::Read, this);
    connect(control_notifier, &QSocketNotifier::activated, this, [this] { read_control(); });
    return {};
}

// The parent is gone or no longer believed: end it without waiting. Its
// workers end with it.
void DecoderProcesses::stop_parent()
{
    if (parent < 0)
        return;
    delete control_notifier;
    control_notifier = nullptr;
    ::close(control);
    control = -1;
    if (::waitpid(parent, nullptr, WNOHANG) == 0) {
        ::kill(parent, SIGKILL);
        unreaped.append(parent);
    }
    parent = -1;
    drop_spare();
}

std::variant<DecoderProcesses::Job, QString> DecoderProcesses::start_worker(WorkerTask task)
{
    // A parent that has ended since the last photo is started again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (parent < 0)
            if (const QString error = start_parent(); !error.isEmpty())
                return error;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return QStringLiteral("the photo decoder could not run: ") + system_text(errno);
        const quint32 ticket = ++last_ticket;
        const bool handed_over = send_control(control, {ControlKind::Start, ticket, qint64(task)}, pair[1]);
        ::close(pair[1]);
        if (!handed_over) {
            ::close(pair[0]);
            stop_parent();
            continue;
        }
        Job worker;
        worker.ticket = ticket;
        worker.socket = pair[0];
        ::fcntl(worker.socket, F_SETFL, ::fcntl(worker.socket, F_GETFL) | O_NONBLOCK);
        return worker;
    }
    return QStringLiteral("the photo decoder could not run: it does not take requests");
}

void DecoderProcesses::start_spare()
{
    if (spare || stuck() >= MAX_STUCK_DECODERS)
        return;
    std::variant<Job, QString> started = start_worker(WorkerTask::Photo);
    if (Job *worker = std::get_if<Job>(&started))
        spare = *worker;
}

void DecoderProcesses::drop_spare()
{
    if (!spare)
        return;
    if (control >= 0)
        send_control(control, {ControlKind::Stop, spare->ticket, 0});
    ::close(spare->socket);
    spare.reset();
}

std::optional<QString> DecoderProcesses::send(const QByteArray &request, qsizetype reply_limit)
{
    return send_to(job, WorkerTask::Photo, request, reply_limit);
}

std::optional<QString> DecoderProcesses::send_listing(const QByteArray &request, qsizetype reply_limit)
{
    return send_to(listing, WorkerTask::Listing, request, reply_limit);
}

// The request goes to a worker of its own: for a photo the spare when there
// is one, else a worker forked now.
std::optional<QString> DecoderProcesses::send_to(std::optional<Job> &slot, WorkerTask task, const QByteArray &request,
                                                 qsizetype reply_limit)
{
    if (slot)
        return QStringLiteral("the photo decoder is busy");
    // Each worker stuck in a dead share holds a process; keep their number bounded.
    if (stuck() >= MAX_STUCK_DECODERS)
        return stuck_text();
    if (task == WorkerTask::Photo && spare) {
        slot = std::move(spare);
        spare.reset();
    } else {
        std::variant<Job, QString> started = start_worker(task);
        if (const QString *error = std::get_if<QString>(&started))
            return *error;
        slot = std::get<Job>(std::move(started));
    }
    begin(slot, request, reply_limit);
    return std::nullopt;
}

QString DecoderProcesses::stuck_text()
{
    return QStringLiteral("not read: %1 earlier reads still hang on files that do not answer").arg(MAX_STUCK_DECODERS);
}

void DecoderProcesses::begin(std::optional<Job> &held, const QByteArray &request, qsizetype reply_limit)
{
    held->limit = reply_limit;
    held->unsent = request;
    held->readable = new QSocketNotifier(qintptr(held->socket), QSocketNotifier::Read, this);
    std::optional<Job> *slot = &held;
    connect(held->readable, &QSocketNotifier::activated, this, [this, slot] { read_reply(*slot); });
    write_request(held);
}

// The request goes out as far as the socket takes it now, the rest as the
// worker reads: a large screen profile does not fit at once.
void DecoderProcesses::write_request(std::optional<Job> &held)
{
    while (held && !held->unsent.isEmpty()) {
        const ssize_t n = ::send(held->socket, held->unsent.constData(), size_t(held->unsent.size()), MSG_NOSIGNAL);
        if (n > 0) {
            held->unsent.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!held->writable) {
                held->writable = new QSocketNotifier(qintptr(held->socket), QSocketNotifier::Write, this);
                std::optional<Job> *slot = &held;
                connect(held->writable, &QSocketNotifier::activated, this, [this, slot] { write_request(*slot); });
            }
            return;
        }
        // The worker has gone before it took the request: how it went comes from the parent.
        held->unsent.clear();
    }
    if (held && held->writable) {
        delete held->writable;
        held->writable = nullptr;
    }
}

void DecoderProcesses::read_reply(std::optional<Job> &held)
{
    if (!held || held->ended)
        return;
    // Never more than the largest valid answer is held: a worker that
    // writes without end is cut off there.
    const qsizetype limit = held->limit;
    char chunk[65536];
    bool ended = false;
    for (;;) {
        const ssize_t n =
            ::read(held->socket, chunk, size_t(std::min<qsizetype>(sizeof chunk, limit + 1 - held->received.size())));
        if (n > 0) {
            held->received.append(chunk, n);
            if (held->received.size() > limit)
                return fault(held, QStringLiteral("more than the %1 bytes its answer can take").arg(limit));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true;
        break;
    }
    // A whole reply counts, even when the worker ended straight after it.
    bool refused = false;
    if (std::optional<QByteArray> payload = take_frame(held->received, limit - 4, &refused)) {
        if (!held->received.isEmpty())
            return fault(held, QStringLiteral("more than one reply to one request"));
        close_job(held);
        return report(held, {std::move(payload), {}, {}});
    }
    if (refused)
        return fault(held, QStringLiteral("a reply that claims more than the %1 bytes its answer can take").arg(limit - 4));
    if (ended) {
        held->ended = true;
        held->readable->setEnabled(false);
        if (held->status || parent < 0)
            return worker_ended(held);
        status_wait.start(STATUS_WAIT_MS);
    }
}

void DecoderProcesses::worker_ended(std::optional<Job> &held)
{
    const std::optional<int> status = held->status;
    close_job(held);
    report(held, {std::nullopt, {}, ended_text(status, &held == &listing)});
}

// A reply that breaks the contract ends its worker.
void DecoderProcesses::fault(std::optional<Job> &held, const QString &text)
{
    close_job(held);
    report(held, {std::nullopt, text, {}});
}

void DecoderProcesses::report(std::optional<Job> &held, Outcome outcome)
{
    if (&held == &listing) {
        if (on_listing)
            on_listing(outcome);
        return;
    }
    // The next photo's worker sets itself up now, not while this one
    // decoded: on two cores the fork and its setting up would have slowed it.
    start_spare();
    if (on_outcome)
        on_outcome(outcome);
}

// Done with the worker in flight, whatever became of it: it is told to end,
// if it has not.
void DecoderProcesses::close_job(std::optional<Job> &held)
{
    status_wait.stop();
    if (control >= 0 && !held->status)
        send_control(control, {ControlKind::Stop, held->ticket, 0});
    delete held->readable;
    delete held->writable;
    ::close(held->socket);
    held.reset();
}

void DecoderProcesses::poll()
{
    if (control >= 0)
        read_control();
    if (listing)
        read_reply(listing);
}

void DecoderProcesses::give_up(const QByteArray &path, bool timed_out)
{
    abandon(job, path, timed_out);
}

void DecoderProcesses::give_up_listing(const QByteArray &folder)
{
    abandon(listing, folder, true);
}

void DecoderProcesses::abandon(std::optional<Job> &held, const QByteArray &path, bool timed_out)
{
    if (!held)
        return;
    if (!held->status) {
        abandoned.append({held->ticket, held->pid, path, timed_out, generation, {}});
        abandoned.last().since.start();
    }
    close_job(held);
}

void DecoderProcesses::read_control()
{
    for (;;) {
        ControlMessage message;
        int passed = -1;
        const ControlRead read = receive_control(control, message, &passed);
        if (read == ControlRead::Nothing)
            return;
        if (read != ControlRead::Message || passed >= 0) {
            if (passed >= 0)
                ::close(passed);
            // The parent has ended, or says what it never would: its workers
            // end with it, the one in flight as a photo that stopped it.
            stop_parent();
            for (std::optional<Job> *held : {&job, &listing})
                if (*held && (*held)->ended)
                    worker_ended(*held);
            return;
        }
        std::optional<Job> *held = nullptr;
        for (std::optional<Job> *slot : {&job, &listing})
            if (*slot && (*slot)->ticket == message.ticket)
                held = slot;
        const bool in_flight = held != nullptr;
        switch (message.kind) {
        case ControlKind::Started:
            if (in_flight)
                (*held)->pid = pid_t(message.value);
            if (spare && spare->ticket == message.ticket)
                spare->pid = pid_t(message.value);
            for (Abandoned &a : abandoned)
                if (a.ticket == message.ticket && a.generation == generation)
                    a.pid = pid_t(message.value);
            break;
        case ControlKind::Ended:
            // A spare that ended before it was needed is of no use.
            if (spare && spare->ticket == message.ticket) {
                spare->status = int(message.value);
                drop_spare();
            }
            abandoned.removeIf([&](const Abandoned &a) { return a.ticket == message.ticket && a.generation == generation; });
            if (in_flight) {
                (*held)->status = int(message.value);
                // Whatever it wrote before it ended is there to read.
                read_reply(*held);
                if (*held && (**held).ticket == message.ticket)
                    worker_ended(*held);
            }
            break;
        case ControlKind::NotStarted:
            if (spare && spare->ticket == message.ticket)
                drop_spare();
            // Given up before the parent answered: no process was ever there to be stuck.
            abandoned.removeIf([&](const Abandoned &a) { return a.ticket == message.ticket && a.generation == generation; });
            if (in_flight) {
                close_job(*held);
                report(*held, {std::nullopt, {},
                        message.value < 0
                            ? QStringLiteral("the photo decoder runs %1 threads and cannot start a worker safely")
                                  .arg(-message.value)
                            : QStringLiteral("cannot start a photo decoder worker: ") + system_text(int(message.value))});
            }
            break;
        default:
            break;
        }
    }
}

// Workers of a parent that has gone are not reported on any more: they count
// while their process is still there, stuck in the kernel.
void DecoderProcesses::prune_abandoned()
{
    abandoned.removeIf([this](const Abandoned &a) {
        return (a.generation != generation || parent < 0) && (a.pid <= 0 || (::kill(a.pid, 0) != 0 && errno == ESRCH));
    });
}

bool DecoderProcesses::stuck_on(const QByteArray &path)
{
    prune_abandoned();
    return std::any_of(abandoned.begin(), abandoned.end(),
                       [&](const Abandoned &a) { return a.timed_out && a.path == path; });
}

qsizetype DecoderProcesses::stuck()
{
    prune_abandoned();
    // A worker given up for another photo ends as soon as it is killed, unless
    // a read holds it: only once the parent has had the time to say it ended
    // is it taken for stuck. Keys pressed in quick succession give up several
    // within milliseconds, and the next photo must not fail for them.
    return std::count_if(abandoned.begin(), abandoned.end(), [](const Abandoned &a) {
        return !a.path.isEmpty() && (a.timed_out || a.since.elapsed() >= STATUS_WAIT_MS);
    });
}
