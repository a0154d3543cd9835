#include "slideshow/prepared_photos.h"
#include "contract/decoder_protocol.h"
#include "slideshow/photo_list.h"

#include <algorithm>

namespace {

RenderedPhoto failure(const QString &text)
{
    RenderedPhoto photo;
    photo.error = text;
    return photo;
}

QString timed_out_text()
{
    return QStringLiteral("read timed out: no answer from the file in %1 s").arg(READ_TIMEOUT_MS / 1000);
}

} // namespace

PreparedPhotos::PreparedPhotos(DecoderProcesses &decoders) : processes(decoders)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] { deadline_reached(); });
}

PreparedPhotos::~PreparedPhotos()
{
    // Nobody is left to take its answer.
    if (in_flight)
        processes.give_up(job, in_flight->path, false);
}

PreparedPhotos::Entry *PreparedPhotos::find(const PhotoKey &key)
{
    for (Entry &entry : entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

void PreparedPhotos::want(const PhotoKey &key)
{
    Entry *entry = find(key);
    if (entry && entry->wanted)
        return;
    // Photos scaled for another box or mode, or in another screen's colours, will not be shown any more.
    entries.removeIf([&](const Entry &e) {
        return e.key.box != key.box || e.key.mode != key.mode || e.key.screen_profile != key.screen_profile;
    });
    // Only the latest display counts: an earlier one has moved on.
    for (Entry &e : entries)
        e.wanted = false;
    entry = find(key);
    if (!entry) {
        entries.prepend(Entry{key, std::nullopt, false, false});
        entry = &entries.first();
    }
    entry->wanted = true;
    entry->fresh = false;
    // A display never waits behind a photo decoded ahead: that decoder is
    // given up at once, and the photo asked for again after this one. A
    // fresh decoder starts within the fade-out, while the decode given up
    // could take a second or more.
    if (in_flight && holds_up_a_display())
        give_up_work_ahead();
    start_next();
    arm_deadline();
}

std::optional<RenderedPhoto> PreparedPhotos::take(const PhotoKey &key)
{
    Entry *entry = find(key);
    if (!entry || !entry->wanted || !entry->fresh || !entry->photo)
        return std::nullopt;
    entry->wanted = false;
    entry->fresh = false;
    return entry->photo;
}

void PreparedPhotos::keep_only(const PhotoKey &shown, const QList<PhotoKey> &ahead)
{
    QList<Entry> kept;
    QList<PhotoKey> keys{shown};
    keys += ahead;
    for (const PhotoKey &key : keys) {
        if (std::any_of(kept.begin(), kept.end(), [&](const Entry &e) { return e.key == key; }))
            continue;
        if (Entry *entry = find(key))
            kept.append(std::move(*entry));
        else if (!(key == shown))
            kept.append(Entry{key, std::nullopt, false, false});
        if (!kept.isEmpty()) {
            kept.last().wanted = false;
            kept.last().fresh = false;
        }
    }
    entries = std::move(kept);
    start_next();
}

void PreparedPhotos::start_next()
{
    if (in_flight)
        return;
    Entry *next = nullptr;
    for (Entry &entry : entries)
        if (entry.wanted && !entry.fresh) {
            next = &entry;
            break;
        }
    for (Entry &entry : entries)
        if (!next && !entry.photo)
            next = &entry;
    if (!next)
        return;

    in_flight = next->key;
    // A file whose last read is still stuck would only hold another process.
    if (processes.stuck_on(next->key.path))
        return settle_in_flight(failure(timed_out_text()));

    sent = DecodeRequest{next->key.path, next->key.box, next->key.mode, std::nullopt, 0, next->key.screen_profile};
    if (next->photo)
        sent.known = next->photo->stamp;
    sent.serial = ++last_serial;
    const auto sent_to = processes.send(WorkerTask::Photo, frame(encode_request(sent)), max_reply_frame(sent),
                                        [this, serial = sent.serial](const DecoderProcesses::Outcome &outcome) {
                                            take_outcome(serial, outcome);
                                        });
    if (const auto *refused = std::get_if<DecoderProcesses::Failure>(&sent_to))
        return settle_in_flight(failure(refused->text));
    job = std::get<DecoderProcesses::Ticket>(sent_to);
    in_flight_for.start();
    arm_deadline();
}

void PreparedPhotos::take_outcome(quint32 serial, const DecoderProcesses::Outcome &outcome)
{
    if (!in_flight || serial != sent.serial)
        return;
    if (const auto *broken = std::get_if<DecoderProcesses::BrokenContract>(&outcome))
        return settle_in_flight(failure(QStringLiteral("the photo decoder gave a reply that makes no sense: ") + broken->text));
    if (const auto *failed = std::get_if<DecoderProcesses::Failure>(&outcome))
        return settle_in_flight(failure(failed->text));
    CheckedReply checked = check_reply(std::get<DecoderProcesses::Reply>(outcome).payload, sent);
    if (!checked.reply)
        return settle_in_flight(failure(QStringLiteral("the photo decoder gave a reply that makes no sense: ") + checked.fault));
    RenderedPhoto photo = std::move(checked.reply->photo);
    if (!photo.error.isEmpty())
        photo.error = printable_text(photo.error);
    settle_in_flight(photo, checked.reply->unchanged);
}

// The request in flight has its answer: the photo, or its failure, goes to
// its entry, and the next request is made.
void PreparedPhotos::settle_in_flight(const RenderedPhoto &photo, bool unchanged)
{
    deadline.stop();
    const PhotoKey key = *in_flight;
    in_flight.reset();
    if (Entry *entry = find(key)) {
        if (!unchanged)
            entry->photo = photo;
        // An entry dropped and asked for again while this was on its way
        // has nothing to be unchanged from: it is read again.
        entry->fresh = entry->wanted && entry->photo.has_value();
    }
    start_next();
}

// Whether the request in flight is for a photo decoded ahead while a display
// waits for another one.
bool PreparedPhotos::holds_up_a_display()
{
    const Entry *entry = find(*in_flight);
    return (!entry || !entry->wanted)
           && std::any_of(entries.begin(), entries.end(), [](const Entry &e) { return e.wanted; });
}

// Nobody waits for the photo in flight: leave it undecoded, to be asked for
// again after the photo that is waited for. Its decoder may be stuck in the
// file, so it is left as one that was reading it.
void PreparedPhotos::give_up_work_ahead()
{
    deadline.stop();
    processes.give_up(job, in_flight->path, false);
    in_flight.reset();
}

// When the request in flight is next looked at: at the read timeout.
void PreparedPhotos::arm_deadline()
{
    if (!in_flight)
        return;
    deadline.start(int(std::max<qint64>(0, READ_TIMEOUT_MS - in_flight_for.elapsed())));
}

// The read timeout of the request in flight has come: its worker is given up
// as stuck, and its photo fails as timed out.
void PreparedPhotos::deadline_reached()
{
    if (!in_flight)
        return;
    if (in_flight_for.elapsed() < READ_TIMEOUT_MS)
        return arm_deadline();
    processes.give_up(job, in_flight->path, true);
    settle_in_flight(failure(timed_out_text()));
}
