#pragma once
// The jobs the decoder's workers do for the window: each request goes to a
// worker of its own, forked by the decoder parent (DecoderParent). This class
// hands requests over, reads each reply up to the most it may take, tells
// whoever asked what became of it, gives workers up, and counts the ones left
// stuck in a file. Which photo or folder to ask for, and what a reply means,
// is the asker's.

#include "contract/result.h"
#include "contract/worker_control.h"
#include "contract/worker_progress.h"
#include "child_processes/decoder_program.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <sys/types.h>

class QSocketNotifier;

// Workers given up while reading a file that stopped answering are kept at
// most this many; past that, requests fail at once until one of them ends.
inline constexpr int MAX_STUCK_DECODERS = 4;

// How a reply that breaks the contract is told: after who gave it and what
// it was asked, then what was wrong with it.
QString nonsense_text(WorkerTask task, const QString &what);

class DecoderProcesses : public QObject
{
public:
    // One whole frame's payload, with nothing after it.
    struct Reply {
        QByteArray payload;
    };
    // Or a Failure: no reply could be had, the worker ended without one or
    // broke the contract (and was ended for it), or none was started.
    using Outcome = Result<Reply>;
    using WhenDone = std::function<void(const Outcome &)>;
    // Names a job while it is in flight.
    using Ticket = quint32;
    // Why a job is given up: nobody wants its answer any more, or it gave
    // none in time.
    enum class GiveUp { NotWanted, TimedOut };

    DecoderProcesses();
    ~DecoderProcesses() override;

    // Starts the decoder parent, and a spare photo worker, now rather than
    // at the first request.
    void warm_up();
    // Sends a request frame to a worker of its own; a reply of more than
    // reply_limit bytes, frame included, is a broken contract. done is called
    // once with the outcome, never from within send(). The job's ticket, or
    // why no worker could be had.
    Result<Ticket> send(WorkerTask task, const QByteArray &request, qsizetype reply_limit, WhenDone done);
    // Stops waiting for a job, whose worker was reading path, and ends it;
    // done is not called. One stuck in the read may not end until the file
    // answers: it counts against MAX_STUCK_DECODERS until it does.
    // One that timed out: until it ends, path is not tried again.
    void give_up(Ticket job, const QByteArray &path, GiveUp why);
    // Whether a job only prepares ahead, nobody waiting for it: its worker
    // then yields the processor to every other one. Set back, it runs as
    // any other again where the system lets us raise its priority. False
    // when it could not be set back and has had the processor less than half
    // of the time it was ready to run: it would go on crawling, and is
    // better asked for again.
    enum class Priority { Wanted, Ahead };
    bool set_priority(Ticket job, Priority priority);
    // How far the job's worker says it has come; nothing before its first word.
    std::optional<WorkProgress> progress(Ticket job) const;
    // How long the job has gone without a word from its worker: since it
    // was sent, or since the worker last told of more done or sent more of
    // its reply. Time paused does not count.
    qint64 quiet_ms(Ticket job) const;
    // Stops the job's worker where it stands (SIGSTOP), or lets it go on:
    // a worker reading ahead leaves the processor and the share to the one
    // a display waits for.
    enum class Pause { Stop, Go };
    void pause(Ticket job, Pause pause);
    // Takes in whatever has come from the processes, without waiting and
    // without the event loop: for the start-up, before the loop runs.
    void poll();

    // The jobs of task in flight.
    qsizetype in_flight(WorkerTask task) const;
    // Whether a worker that timed out on path is still there, stuck reading it.
    bool stuck_on(const QByteArray &path);
    // Workers given up that are still there: those that timed out, and those
    // given up for another photo that have not ended a moment later.
    qsizetype stuck();

private:
    struct Worker {
        Ticket ticket = 0;
        int socket = -1;
        pid_t pid = -1;
    };
    struct Job {
        Worker worker;
        WorkerTask task = WorkerTask::Photo;
        WhenDone done;
        QSocketNotifier *readable = nullptr;
        QSocketNotifier *writable = nullptr;
        QByteArray unsent;
        QByteArray received;
        qsizetype limit = 0;
        bool ahead = false;         // only prepares ahead: see set_priority
        bool paused = false;        // stopped: see pause
        ProgressTrack progress;     // as the worker told it
        QElapsedTimer sent;         // since the request went out
        QElapsedTimer quiet;        // since the request, the last bytes read from the worker, or the end of a pause
        qint64 quiet_before = 0;    // quiet time before the last pause
        bool ended = false;         // the worker's end of the socket closed without a reply
        QElapsedTimer ended_since;  // since it closed
        std::optional<int> status;  // how the worker ended, once the parent has said
    };
    struct Abandoned {
        Ticket ticket;
        pid_t pid;
        QByteArray path;
        bool timed_out;
        int generation;      // of the parent that forked it
        QElapsedTimer since; // given up this long ago
    };

    DecoderParent parent;
    QSocketNotifier *control_notifier = nullptr;
    Ticket last_ticket = 0;
    std::map<Ticket, Job> jobs; // in flight
    // A photo worker forked before it is needed, waiting for the next request.
    std::optional<Worker> spare;
    QList<Abandoned> abandoned;
    QTimer status_wait;

    Status start_parent();
    void stop_parent();
    // A worker of its own socket, not yet given a request.
    Result<Worker> start_worker(WorkerTask task);
    void start_spare();
    void drop_spare();
    void end_worker(const Worker &worker);
    // False when the niceness could not be set on every thread.
    static bool apply_priority(const Job &job);
    void read_control();
    void write_request(Ticket ticket);
    void read_reply(Ticket ticket);
    static void signal_worker(const Job &job);
    void check_ended();
    void finish(Ticket ticket, Outcome outcome);
    Job close_job(Ticket ticket);
    void prune_abandoned();
};
