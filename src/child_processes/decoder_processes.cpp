#include "child_processes/decoder_processes.h"
#include "contract/decoder_protocol.h"
#include "contract/system_error.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How much nicer than the program a worker that prepares ahead is: on a
// busy processor it gets a small share beside a worker a display waits for,
// and the whole of an idle one.
constexpr int AHEAD_NICENESS = 10;
constexpr int NICEST = 19; // the system's lowest priority

// A worker's niceness, relative to the program's own (whatever `nice` the
// person started it with), never above it: a display's worker runs as the
// window does, one that prepares ahead as far below as the system allows.
int worker_niceness(bool ahead)
{
    errno = 0;
    int own = ::getpriority(PRIO_PROCESS, 0);
    if (own == -1 && errno != 0)
        own = 0;
    return ahead ? std::min(own + AHEAD_NICENESS, NICEST) : own;
}

// A worker's end shows on its socket a moment before the parent says how it
// ended; past this the request fails without saying how.
constexpr int STATUS_WAIT_MS = 2000;

// task: what the worker was doing, a photo or a folder's listing.
QString ended_text(std::optional<int> status, WorkerTask task)
{
    QString text = task == WorkerTask::Listing ? QStringLiteral("the photo decoder stopped while listing it")
                                               : QStringLiteral("the photo decoder stopped on this photo");
    if (status && WIFSIGNALED(*status))
        text += QStringLiteral(" (signal %1: %2)").arg(WTERMSIG(*status)).arg(QString::fromLocal8Bit(strsignal(WTERMSIG(*status))));
    else if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == DECODER_UNCONFINED_STATUS)
        text = QStringLiteral("the photo decoder cannot lock itself in, so it decodes nothing");
    return text;
}

QString stuck_text()
{
    return QStringLiteral("not read: %1 earlier reads still hang on files that do not answer").arg(MAX_STUCK_DECODERS);
}

} // namespace

QString nonsense_text(WorkerTask task, const QString &what)
{
    const QString who = task == WorkerTask::Listing ? QStringLiteral("the photo decoder could not run: it")
                                                    : QStringLiteral("the photo decoder");
    return who + QStringLiteral(" gave a reply that makes no sense: ") + what;
}

namespace {

// Nanoseconds the process's threads have run, and waited to run, since it began.
std::pair<qint64, qint64> scheduled_ns(pid_t pid)
{
    qint64 running = 0, waiting = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + QLatin1Char('/') + thread + QStringLiteral("/schedstat"));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = schedstat.readAll().split(' ');
        running += fields.value(0).toLongLong();
        waiting += fields.value(1).toLongLong();
    }
    return {running, waiting};
}

} // namespace

DecoderProcesses::DecoderProcesses()
{
    status_wait.setSingleShot(true);
    connect(&status_wait, &QTimer::timeout, this, [this] { check_ended(); });
}

DecoderProcesses::~DecoderProcesses()
{
    while (!jobs.empty())
        close_job(jobs.begin()->first);
    drop_spare();
    delete control_notifier;
    // The parent itself is ended as it goes.
}

void DecoderProcesses::warm_up()
{
    if (!parent.running())
        start_parent();
    start_spare();
}

Status DecoderProcesses::start_parent()
{
    Status started = parent.start();
    if (failed(started))
        return started;
    control_notifier = new QSocketNotifier(qintptr(parent.control()), QSocketNotifier::Read, this);
    connect(control_notifier, &QSocketNotifier::activated, this, [this] { read_control(); });
    return succeeded();
}

// The parent is gone or no longer believed: end it without waiting. Its
// workers end with it.
void DecoderProcesses::stop_parent()
{
    if (!parent.running())
        return;
    delete control_notifier;
    control_notifier = nullptr;
    parent.stop();
    drop_spare();
}

Result<DecoderProcesses::Worker> DecoderProcesses::start_worker(WorkerTask task)
{
    // A parent that has ended since the last request is started again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!parent.running())
            if (Status started = start_parent(); const Failure *failure = failed(started))
                return *failure;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return Failure{QStringLiteral("the photo decoder could not run: ") + system_text(errno)};
        const Ticket ticket = ++last_ticket;
        const Status handed_over = send_control(parent.control(), {ControlKind::Start, ticket, qint64(task)}, pair[1]);
        ::close(pair[1]);
        if (failed(handed_over)) {
            ::close(pair[0]);
            stop_parent();
            continue;
        }
        ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        return Worker{ticket, pair[0], -1};
    }
    return Failure{QStringLiteral("the photo decoder could not run: it does not take requests")};
}

void DecoderProcesses::start_spare()
{
    if (spare || stuck() >= MAX_STUCK_DECODERS)
        return;
    Result<Worker> started = start_worker(WorkerTask::Photo);
    if (const Worker *worker = value_of(started))
        spare = *worker;
}

void DecoderProcesses::drop_spare()
{
    if (!spare)
        return;
    end_worker(*spare);
    spare.reset();
}

// Tells the parent to end a worker, if it runs, and closes our end of its socket.
void DecoderProcesses::end_worker(const Worker &worker)
{
    if (parent.running())
        // A parent that takes no more messages is one that has ended, and its workers with it.
        std::ignore = send_control(parent.control(), {ControlKind::Stop, worker.ticket, 0});
    ::close(worker.socket);
}

// The request goes to a worker of its own: for a photo the spare when there
// is one, else a worker forked now.
Result<DecoderProcesses::Ticket> DecoderProcesses::send(WorkerTask task, const QByteArray &request, qsizetype reply_limit,
                                                        WhenDone done)
{
    // Each worker stuck in a dead share holds a process; keep their number bounded.
    if (stuck() >= MAX_STUCK_DECODERS)
        return Failure{stuck_text()};
    Job job;
    if (task == WorkerTask::Photo && spare) {
        job.worker = *std::exchange(spare, std::nullopt);
    } else {
        Result<Worker> started = start_worker(task);
        if (const Failure *failure = failed(started))
            return *failure;
        job.worker = *value_of(started);
    }
    const Ticket ticket = job.worker.ticket;
    job.task = task;
    job.done = std::move(done);
    job.limit = reply_limit;
    job.unsent = request;
    job.sent.start();
    job.quiet.start();
    job.readable = new QSocketNotifier(qintptr(job.worker.socket), QSocketNotifier::Read, this);
    connect(job.readable, &QSocketNotifier::activated, this, [this, ticket] { read_reply(ticket); });
    jobs.emplace(ticket, std::move(job));
    write_request(ticket);
    return ticket;
}

// The request goes out as far as the socket takes it now, the rest as the
// worker reads: a large screen profile does not fit at once.
void DecoderProcesses::write_request(Ticket ticket)
{
    const auto found = jobs.find(ticket);
    if (found == jobs.end())
        return;
    Job &job = found->second;
    while (!job.unsent.isEmpty()) {
        const ssize_t n = ::send(job.worker.socket, job.unsent.constData(), size_t(job.unsent.size()), MSG_NOSIGNAL);
        if (n > 0) {
            job.unsent.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!job.writable) {
                job.writable = new QSocketNotifier(qintptr(job.worker.socket), QSocketNotifier::Write, this);
                connect(job.writable, &QSocketNotifier::activated, this, [this, ticket] { write_request(ticket); });
            }
            return;
        }
        // The worker has gone before it took the request: how it went comes from the parent.
        job.unsent.clear();
    }
    delete job.writable;
    job.writable = nullptr;
}

void DecoderProcesses::read_reply(Ticket ticket)
{
    const auto found = jobs.find(ticket);
    if (found == jobs.end() || found->second.ended)
        return;
    Job &job = found->second;
    // Never more than the largest valid answer is held: a worker that
    // writes without end is cut off there.
    const qsizetype limit = job.limit;
    char chunk[65536];
    bool ended = false;
    for (;;) {
        const ssize_t n =
            ::read(job.worker.socket, chunk, size_t(std::min<qsizetype>(sizeof chunk, limit + 1 - job.received.size())));
        if (n > 0) {
            job.received.append(chunk, n);
            // Progress comes before the reply, never counted against it.
            const Status told = take_progress(job.received, job.progress, job.sent.elapsed());
            if (const Failure *fault = failed(told))
                return finish(ticket, Failure{nonsense_text(job.task, fault->text)});
            // A worker whose reply is still coming in is not quiet, however
            // slowly it comes (a busy machine, a large answer): only the
            // limit below ends one that writes without end.
            job.quiet.start();
            job.quiet_before = 0;
            if (job.received.size() > limit)
                return finish(ticket, Failure{nonsense_text(job.task, QStringLiteral("more than the %1 bytes its answer can take").arg(limit))});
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
    Result<std::optional<QByteArray>> taken = take_frame(job.received, limit - 4);
    if (std::optional<QByteArray> *payload = value_of(taken); payload && *payload) {
        if (!job.received.isEmpty())
            return finish(ticket, Failure{nonsense_text(job.task, QStringLiteral("more than one reply to one request"))});
        return finish(ticket, Reply{std::move(**payload)});
    }
    if (failed(taken))
        return finish(ticket,
                      Failure{nonsense_text(
                          job.task, QStringLiteral("a reply that claims more than the %1 bytes its answer can take").arg(limit - 4))});
    if (ended) {
        job.ended = true;
        job.ended_since.start();
        job.readable->setEnabled(false);
        if (job.status || !parent.running())
            return finish(ticket, Failure{ended_text(job.status, job.task)});
        if (!status_wait.isActive())
            status_wait.start(STATUS_WAIT_MS);
    }
}

// Workers whose end showed on their socket, and whose status the parent has
// not given in STATUS_WAIT_MS, fail without it.
void DecoderProcesses::check_ended()
{
    QList<Ticket> due;
    qint64 next = -1;
    for (const auto &[ticket, job] : jobs) {
        if (!job.ended)
            continue;
        const qint64 left = STATUS_WAIT_MS - job.ended_since.elapsed();
        if (left <= 0 || !parent.running())
            due.append(ticket);
        else if (next < 0 || left < next)
            next = left;
    }
    if (next >= 0)
        status_wait.start(int(next));
    for (Ticket ticket : due)
        if (const auto found = jobs.find(ticket); found != jobs.end())
            finish(ticket, Failure{ended_text(found->second.status, found->second.task)});
}

// The job is over: whoever asked is told. The next photo's worker is forked
// now, not while this one decoded: on two cores the fork would have slowed it.
void DecoderProcesses::finish(Ticket ticket, Outcome outcome)
{
    Job job = close_job(ticket);
    if (job.task == WorkerTask::Photo)
        start_spare();
    if (job.done)
        job.done(outcome);
}

// Done with a job, whatever became of it: its worker is told to end, if it
// has not.
DecoderProcesses::Job DecoderProcesses::close_job(Ticket ticket)
{
    auto found = jobs.find(ticket);
    Job job = std::move(found->second);
    jobs.erase(found);
    if (!job.status)
        end_worker(job.worker);
    else
        ::close(job.worker.socket);
    delete job.readable;
    delete job.writable;
    job.readable = job.writable = nullptr;
    return job;
}

void DecoderProcesses::poll()
{
    if (parent.running())
        read_control();
    QList<Ticket> listings;
    for (const auto &[ticket, job] : jobs)
        if (job.task == WorkerTask::Listing)
            listings.append(ticket);
    for (Ticket ticket : listings)
        read_reply(ticket);
}

qsizetype DecoderProcesses::in_flight(WorkerTask task) const
{
    return std::count_if(jobs.begin(), jobs.end(), [task](const auto &entry) { return entry.second.task == task; });
}

void DecoderProcesses::give_up(Ticket ticket, const QByteArray &path, GiveUp why)
{
    const auto found = jobs.find(ticket);
    if (found == jobs.end())
        return;
    if (!found->second.status) {
        abandoned.append({ticket, found->second.worker.pid, path, why == GiveUp::TimedOut, parent.generation(), {}});
        abandoned.last().since.start();
    }
    close_job(ticket);
}

std::optional<WorkProgress> DecoderProcesses::progress(Ticket ticket) const
{
    const auto found = jobs.find(ticket);
    return found == jobs.end() ? std::nullopt : found->second.progress.last;
}

qint64 DecoderProcesses::quiet_ms(Ticket ticket) const
{
    const auto found = jobs.find(ticket);
    if (found == jobs.end())
        return 0;
    const Job &job = found->second;
    return job.quiet_before + (job.paused ? 0 : job.quiet.elapsed());
}

void DecoderProcesses::pause(Ticket ticket, Pause pause)
{
    const bool paused = pause == Pause::Stop;
    const auto found = jobs.find(ticket);
    if (found == jobs.end() || found->second.paused == paused)
        return;
    Job &job = found->second;
    job.paused = paused;
    if (paused)
        job.quiet_before += job.quiet.elapsed();
    else
        job.quiet.start();
    signal_worker(job);
}

// Stops or continues the job's worker as it is meant to be, once its
// process is known and while it has not ended.
void DecoderProcesses::signal_worker(const Job &job)
{
    if (job.worker.pid > 0 && !job.status)
        ::kill(job.worker.pid, job.paused ? SIGSTOP : SIGCONT);
}

bool DecoderProcesses::set_priority(Ticket ticket, Priority priority)
{
    const bool ahead = priority == Priority::Ahead;
    const auto found = jobs.find(ticket);
    if (found == jobs.end() || found->second.ahead == ahead)
        return true;
    Job &job = found->second;
    job.ahead = ahead;
    if (apply_priority(job) || ahead)
        return true;
    // Only a privileged process may raise a priority again. A worker that
    // ran beside another all along is nearly done; one that was crowded out
    // has barely begun.
    const auto [running, waiting] = scheduled_ns(job.worker.pid);
    return running >= waiting;
}

// Each of the worker's threads, as a thread's priority is its own; the
// threads it starts later take that of the one that starts them.
bool DecoderProcesses::apply_priority(const Job &job)
{
    if (job.worker.pid <= 0 || job.status)
        return true;
    const int niceness = worker_niceness(job.ahead);
    const QString tasks = QStringLiteral("/proc/%1/task").arg(job.worker.pid);
    QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        threads.append(QString::number(job.worker.pid));
    bool applied = true;
    for (const QString &thread : threads)
        if (::setpriority(PRIO_PROCESS, id_t(thread.toInt()), niceness) != 0 && errno != ESRCH)
            applied = false;
    return applied;
}

void DecoderProcesses::read_control()
{
    while (parent.running()) {
        ControlMessage message;
        int passed = -1;
        const ControlRead read = receive_control(parent.control(), message, &passed);
        if (read == ControlRead::Nothing)
            return;
        if (read != ControlRead::Message || passed >= 0) {
            if (passed >= 0)
                ::close(passed);
            // The parent has ended, or says what it never would: its workers
            // end with it, those in flight as requests that stopped it.
            stop_parent();
            return check_ended();
        }
        const Ticket ticket = message.ticket;
        const auto found = jobs.find(ticket);
        const bool in_flight = found != jobs.end();
        const bool spare_one = spare && spare->ticket == ticket;
        const auto forked_here = [&](const Abandoned &a) {
            return a.ticket == ticket && a.generation == parent.generation();
        };
        switch (message.kind) {
        case ControlKind::Started:
            if (in_flight) {
                found->second.worker.pid = pid_t(message.value);
                if (found->second.ahead)
                    apply_priority(found->second);
                if (found->second.paused)
                    signal_worker(found->second);
            }
            if (spare_one)
                spare->pid = pid_t(message.value);
            for (Abandoned &a : abandoned)
                if (forked_here(a))
                    a.pid = pid_t(message.value);
            break;
        case ControlKind::Ended:
            // A spare that ended before it was needed is of no use.
            if (spare_one)
                drop_spare();
            abandoned.removeIf(forked_here);
            if (in_flight) {
                found->second.status = int(message.value);
                // Whatever it wrote before it ended is there to read.
                read_reply(ticket);
                if (const auto still = jobs.find(ticket); still != jobs.end())
                    finish(ticket, Failure{ended_text(still->second.status, still->second.task)});
            }
            break;
        case ControlKind::NotStarted:
            if (spare_one)
                drop_spare();
            // Given up before the parent answered: no process was ever there to be stuck.
            abandoned.removeIf(forked_here);
            if (in_flight) {
                finish(ticket, Failure{message.value < 0
                                           ? QStringLiteral("the photo decoder runs %1 threads and cannot start a worker safely")
                                                 .arg(-message.value)
                                           : QStringLiteral("cannot start a photo decoder worker: ")
                                                 + system_text(int(message.value))});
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
        return (a.generation != parent.generation() || !parent.running())
               && (a.pid <= 0 || (::kill(a.pid, 0) != 0 && errno == ESRCH));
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
