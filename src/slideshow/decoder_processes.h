#pragma once
// The processes that read photos for the window: the decoder parent, started
// once and kept, and a worker it forks for each request. This class starts
// them, talks to them, gives them up and counts the ones left stuck; which
// photo to ask for, and what a reply means, is PreparedPhotos's.

#include "contract/worker_control.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <variant>
#include <sys/types.h>

class QSocketNotifier;

// Workers given up while reading a file that stopped answering are kept at
// most this many; past that, photos fail at once until one of them ends.
inline constexpr int MAX_STUCK_DECODERS = 4;

class DecoderProcesses : public QObject
{
public:
    // What became of the request in flight: exactly one of these is set.
    struct Outcome {
        std::optional<QByteArray> reply; // one whole frame's payload, with nothing after it
        QString fault;                   // the worker broke the contract, and was ended for it
        QString failure;                 // the worker ended without a reply, or none could be had
    };

    DecoderProcesses();
    ~DecoderProcesses() override;

    // Called with the outcome of each request, never from within send().
    std::function<void(const Outcome &)> on_outcome;
    // The same for each listing of a folder.
    std::function<void(const Outcome &)> on_listing;

    // Starts the decoder parent, and a spare worker, now rather than at the
    // first request.
    void warm_up();
    // Sends a request frame to a worker of its own; a reply of more than
    // reply_limit bytes, frame included, is a fault. The failure text when
    // no worker can be had.
    std::optional<QString> send(const QByteArray &request, qsizetype reply_limit);
    // Stops waiting for the worker in flight, which was reading path, and
    // ends it. One stuck in the read may not end until the file answers: it
    // counts against MAX_STUCK_DECODERS until it does. timed_out says it gave
    // no answer in time: until it ends, path is not tried again.
    void give_up(const QByteArray &path, bool timed_out);

    // The same for a folder's listing, beside the photos: one at a time.
    std::optional<QString> send_listing(const QByteArray &request, qsizetype reply_limit);
    void give_up_listing(const QByteArray &folder);
    bool listing_busy() const { return listing.has_value(); }
    // Takes in whatever has come from the processes, without waiting and
    // without the event loop: for the start-up, before the loop runs.
    void poll();

    bool busy() const { return job.has_value(); }
    // Whether a worker that timed out on path is still there, stuck reading it.
    bool stuck_on(const QByteArray &path);
    // Workers given up that are still there: those that timed out, and those
    // given up for another photo that have not ended a moment later.
    qsizetype stuck();

private:
    struct Job {
        quint32 ticket = 0;
        pid_t pid = -1;
        int socket = -1;
        QSocketNotifier *readable = nullptr;
        QSocketNotifier *writable = nullptr;
        QByteArray unsent;
        QByteArray received;
        qsizetype limit = 0;
        bool ended = false;        // the worker's end of the socket closed without a reply
        std::optional<int> status; // how the worker ended, once the parent has said
    };
    struct Abandoned {
        quint32 ticket;
        pid_t pid;
        QByteArray path;
        bool timed_out;
        int generation;       // of the parent that forked it
        QElapsedTimer since;  // given up this long ago
    };

    pid_t parent = -1;
    int control = -1;
    QSocketNotifier *control_notifier = nullptr;
    int generation = 0;
    bool parent_started_before = false; // a later parent keeps quiet on standard error
    quint32 last_ticket = 0;
    std::optional<Job> job;     // the photo in flight
    std::optional<Job> listing; // the folder listing in flight
    // A worker started before it is needed: it sets itself up while nothing
    // is asked, and waits for the next request.
    std::optional<Job> spare;
    QList<Abandoned> abandoned;
    QList<pid_t> unreaped; // parents ended but not yet waited for
    QTimer status_wait;

    QString start_parent();
    // A worker of its own socket, not yet given a request.
    std::variant<Job, QString> start_worker(WorkerTask task);
    void start_spare();
    void drop_spare();
    void stop_parent();
    void read_control();
    static QString stuck_text();
    std::optional<QString> send_to(std::optional<Job> &slot, WorkerTask task, const QByteArray &request,
                                   qsizetype reply_limit);
    void begin(std::optional<Job> &held, const QByteArray &request, qsizetype reply_limit);
    void read_reply(std::optional<Job> &held);
    void write_request(std::optional<Job> &held);
    void fault(std::optional<Job> &held, const QString &text);
    void report(std::optional<Job> &held, Outcome outcome);
    void close_job(std::optional<Job> &held);
    void worker_ended(std::optional<Job> &held);
    void abandon(std::optional<Job> &held, const QByteArray &path, bool timed_out);
    void prune_abandoned();
};

// The decoder program: beside ours, or where an install puts it.
QString photo_decoder_program();
// For programs that are not installed beside it: tests and benchmarks.
void set_photo_decoder_program(const QString &path);
// Starts the decoder parent before the application object exists, so that
// loading the image library runs beside building the window. The first
// DecoderProcesses to warm up takes it over.
void start_photo_decoder_early();
