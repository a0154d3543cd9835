#include "slideshow/prepared_photos.h"
#include "shell/start_marks.h"
#include "contract/decoder_protocol.h"
#include "slideshow/photo_list.h"

#include <QThread>
#include <algorithm>
#include <malloc.h>

namespace {

RenderedPhoto failure(const QString &text)
{
    RenderedPhoto photo;
    photo.error = text;
    return photo;
}

// What became of a read given up for its silence, with how far it got.
QString stalled_text(const std::optional<WorkProgress> &progress)
{
    const int seconds = READ_TIMEOUT_MS / 1000;
    if (!progress)
        return QStringLiteral("read timed out: no answer from the file in %1 s").arg(seconds);
    return QStringLiteral("read stalled: no data for %1 s after %2 of %3 bytes")
        .arg(seconds)
        .arg(progress->done)
        .arg(progress->total);
}

QString still_stuck_text()
{
    return QStringLiteral("not read: an earlier read of this file still hangs");
}

} // namespace

PreparedPhotos::PreparedPhotos(DecoderProcesses &decoders, int lane_count)
    : processes(decoders), lanes(lane_count > 0 ? lane_count : std::clamp(QThread::idealThreadCount(), 1, 2))
{
    // Once nothing has been on its way for a while (the photo shown, its
    // fade over), the memory the replies and their display passed through
    // goes back to the system: the frame may sit at rest for days.
    at_rest.setSingleShot(true);
    at_rest.setInterval(REST_TRIM_MS);
    connect(&at_rest, &QTimer::timeout, this, [this] {
        if (flights.isEmpty())
            ::malloc_trim(0);
    });
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] { deadline_reached(); });
}

PreparedPhotos::~PreparedPhotos()
{
    // Nobody is left to take their answers.
    for (const Flight &flight : flights)
        processes.give_up(flight.job, flight.key.path, DecoderProcesses::GiveUp::NotWanted);
}

PreparedPhotos::Entry *PreparedPhotos::entry_of(const PhotoKey &key)
{
    for (Entry &entry : entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

PreparedPhotos::Flight *PreparedPhotos::flight_of(const PhotoKey &key)
{
    for (Flight &flight : flights)
        if (flight.key == key)
            return &flight;
    return nullptr;
}

QList<PreparedPhotos::Flight>::iterator PreparedPhotos::flight_with_serial(quint32 serial)
{
    return std::find_if(flights.begin(), flights.end(), [serial](const Flight &f) { return f.sent.serial == serial; });
}

void PreparedPhotos::want(const PhotoKey &key)
{
    Entry *entry = entry_of(key);
    if (entry && entry->wanted)
        return;
    // Photos scaled for another box or mode, or in another screen's colours, will not be shown any more.
    entries.removeIf([&](const Entry &e) {
        return e.key.box != key.box || e.key.mode != key.mode || e.key.screen_profile != key.screen_profile;
    });
    // Only the latest display counts: an earlier one has moved on.
    for (Entry &e : entries)
        e.wanted = false;
    entry = entry_of(key);
    if (!entry) {
        entries.prepend(Entry(key));
        entry = &entries.first();
    }
    entry->wanted = true;
    entry->fresh = false;
    give_up_dropped();
    // A display never waits behind photos decoded ahead: with every lane
    // taken by them, the one started last is given up at once, and asked for
    // again after this one. A fresh decoder starts within the fade-out, while
    // the decode given up could take a second or more.
    if (!flight_of(key) && flights.size() >= lanes)
        give_up_flight(flights.size() - 1);
    start_next();
}

std::optional<Result<QImage>> PreparedPhotos::take(const PhotoKey &key)
{
    Entry *entry = entry_of(key);
    if (!entry || !entry->wanted || !entry->fresh || !entry->photo)
        return std::nullopt;
    entry->wanted = false;
    entry->fresh = false;
    if (entry->photo->image.isNull())
        return Result<QImage>(Failure{entry->photo->error});
    return Result<QImage>(entry->photo->image);
}

bool PreparedPhotos::awaits(const PhotoKey &key) const
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry &e) { return e.key == key && e.waited_for(); });
}

bool PreparedPhotos::holds(const QByteArray &path) const
{
    return std::any_of(entries.begin(), entries.end(), [&](const Entry &e) { return e.key.path == path; });
}

void PreparedPhotos::keep_only(const PhotoKey &shown, const QList<PhotoKey> &ahead)
{
    QList<Entry> kept;
    QList<PhotoKey> keys{shown};
    keys += ahead;
    for (const PhotoKey &key : keys) {
        if (std::any_of(kept.begin(), kept.end(), [&](const Entry &e) { return e.key == key; }))
            continue;
        if (Entry *entry = entry_of(key))
            kept.append(std::move(*entry));
        else if (!(key == shown))
            kept.append(Entry(key));
        if (!kept.isEmpty()) {
            kept.last().wanted = false;
            kept.last().fresh = false;
        }
    }
    entries = std::move(kept);
    give_up_dropped();
    start_next();
}

void PreparedPhotos::prepare_also(const QList<PhotoKey> &ahead)
{
    // Photos asked for ahead of an earlier display, and not decoded yet, give way.
    entries.removeIf([&](const Entry &e) { return !e.photo && !e.wanted && !ahead.contains(e.key); });
    for (const PhotoKey &key : ahead)
        if (!entry_of(key))
            entries.append(Entry(key));
    give_up_dropped();
    start_next();
}

bool PreparedPhotos::display_waits() const
{
    return std::any_of(entries.begin(), entries.end(), [](const Entry &e) { return e.waited_for(); });
}

PreparedPhotos::Entry *PreparedPhotos::next_to_ask()
{
    for (Entry &entry : entries)
        if (entry.wanted && !entry.fresh && !flight_of(entry.key))
            return &entry;
    // The photos ahead wait until the one a display waits for is on its way.
    if (display_waits())
        return nullptr;
    for (Entry &entry : entries)
        if (!entry.photo && !flight_of(entry.key))
            return &entry;
    return nullptr;
}

// Fills the free lanes, the photo a display waits for first.
void PreparedPhotos::start_next()
{
    while (flights.size() < lanes) {
        Entry *next = next_to_ask();
        if (!next)
            break;
        // A file whose last read is still stuck would only hold another process.
        if (processes.stuck_on(next->key.path)) {
            next->photo = failure(still_stuck_text());
            next->fresh = next->wanted;
            continue;
        }
        Flight flight{next->key, {}, 0, false};
        flight.sent = DecodeRequest{next->key.path, next->key.box, next->key.mode, std::nullopt, 0, next->key.screen_profile};
        if (next->photo)
            flight.sent.known = next->photo->stamp;
        const quint32 serial = flight.sent.serial = ++last_serial;
        // A photo decoded before is checked against its file by a worker of
        // its own: the spare is kept for a photo to decode.
        const auto sent = processes.send(
            flight.sent.known ? WorkerTask::Check : WorkerTask::Photo, frame(encode_request(flight.sent)),
            max_reply_frame(flight.sent),
            [this, serial](const DecoderProcesses::Outcome &outcome) { take_outcome(serial, outcome); });
        if (const Failure *refused = failed(sent)) {
            next->photo = failure(refused->text);
            next->fresh = next->wanted;
            continue;
        }
        flight.job = *value_of(sent);
        mark_start(next->wanted ? "photo asked for a display" : "photo asked ahead");
        flights.append(std::move(flight));
    }
    set_priorities();
    arm_deadline();
}

void PreparedPhotos::take_outcome(quint32 serial, const DecoderProcesses::Outcome &outcome)
{
    const auto flight = flight_with_serial(serial);
    if (flight == flights.end())
        return;
    mark_start("photo reply in");
    if (const Failure *none = failed(outcome))
        return settle(serial, failure(none->text));
    Result<DecodeReply> checked = check_reply(value_of(outcome)->payload, flight->sent);
    mark_start("photo reply checked");
    if (const Failure *fault = failed(checked))
        return settle(serial, failure(nonsense_text(WorkerTask::Photo, fault->text)));
    DecodeReply &reply = *value_of(checked);
    RenderedPhoto photo = std::move(reply.photo);
    if (!photo.error.isEmpty())
        photo.error = printable_text(photo.error);
    settle(serial, photo, reply.unchanged ? Answer::Unchanged : Answer::Photo);
}

// A request has its answer: the photo, or its failure, goes to its entry,
// and the lane it leaves is filled.
void PreparedPhotos::settle(quint32 serial, const RenderedPhoto &photo, Answer answer)
{
    const auto flight = flight_with_serial(serial);
    if (flight == flights.end())
        return;
    const PhotoKey key = flight->key;
    flights.erase(flight);
    if (Entry *entry = entry_of(key)) {
        if (answer == Answer::Photo)
            entry->photo = photo;
        // An entry dropped and asked for again while this was on its way
        // has nothing to be unchanged from: it is read again.
        entry->fresh = entry->wanted && entry->photo.has_value();
    }
    start_next();
    if (flights.isEmpty())
        at_rest.start();
}

// A request given up: its photo is left undecoded, to be asked for again in
// its turn. Its decoder may be stuck in the file, so it is left as one that
// was reading it.
void PreparedPhotos::give_up_flight(qsizetype at)
{
    processes.give_up(flights[at].job, flights[at].key.path, DecoderProcesses::GiveUp::NotWanted);
    flights.removeAt(at);
}

// Requests for photos no longer held take a lane for nothing.
void PreparedPhotos::give_up_dropped()
{
    for (qsizetype at = flights.size() - 1; at >= 0; --at)
        if (!entry_of(flights[at].key))
            give_up_flight(at);
}

// The workers of photos decoded ahead yield the processor to the one a
// display waits for.
void PreparedPhotos::set_priorities()
{
    // One that a display now waits for, but that stays crowded out, is
    // asked for afresh.
    bool crawling = false;
    for (qsizetype at = flights.size() - 1; at >= 0; --at) {
        const Entry *entry = entry_of(flights[at].key);
        const bool wanted = entry && entry->wanted;
        using Priority = DecoderProcesses::Priority;
        if (!processes.set_priority(flights[at].job, wanted ? Priority::Wanted : Priority::Ahead)) {
            give_up_flight(at);
            crawling = true;
        }
    }
    if (crawling)
        start_next();
    hold_ahead();
}

// While a display waits for its photo, the workers of photos decoded ahead
// are paused: they take neither a core nor a share's link from it, and their
// silence meanwhile does not count. They go on once it has come.
void PreparedPhotos::hold_ahead()
{
    const bool waits = display_waits();
    for (Flight &flight : flights) {
        const Entry *entry = entry_of(flight.key);
        const bool pause = waits && !(entry && entry->wanted);
        if (flight.paused != pause) {
            flight.paused = pause;
            processes.pause(flight.job, pause ? DecoderProcesses::Pause::Stop : DecoderProcesses::Pause::Go);
        }
    }
}

// When the requests in flight are next looked at: at the earliest read timeout.
void PreparedPhotos::arm_deadline()
{
    if (flights.isEmpty())
        return deadline.stop();
    qint64 earliest = READ_TIMEOUT_MS;
    for (const Flight &flight : flights)
        if (!flight.paused)
            earliest = std::min(earliest, READ_TIMEOUT_MS - processes.quiet_ms(flight.job));
    deadline.start(int(std::max<qint64>(0, earliest)));
}

// A request whose worker has told nothing new for the read timeout: its
// worker is given up as stuck, and its photo fails with how far it got.
void PreparedPhotos::deadline_reached()
{
    QList<quint32> due;
    for (const Flight &flight : flights)
        if (!flight.paused && processes.quiet_ms(flight.job) >= READ_TIMEOUT_MS)
            due.append(flight.sent.serial);
    for (quint32 serial : due) {
        const auto flight = flight_with_serial(serial);
        if (flight == flights.end())
            continue;
        const QString text = stalled_text(processes.progress(flight->job));
        processes.give_up(flight->job, flight->key.path, DecoderProcesses::GiveUp::TimedOut);
        settle(serial, failure(text));
    }
    arm_deadline();
}
