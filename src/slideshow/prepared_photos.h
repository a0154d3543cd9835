#pragma once
// Photos read, decoded and scaled ahead of their turn by decoder processes,
// so that a change of photo only swaps in a ready image and the window never
// waits on a file. With two cores two requests are in flight at once. The
// photo a display waits for always has one of them and is never held up by
// the photos decoded ahead: they are neither started nor let run until it
// has come. Which photo comes next, and whether a reply may be believed, is
// decided here; the processes themselves are DecoderProcesses's, lent by the
// window that owns them.

#include "contract/decoder_protocol.h"
#include "contract/photo_types.h"
#include "child_processes/decoder_processes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <optional>

// A read whose worker has told of no progress for this long is given up:
// the share has stopped answering. One that keeps bringing bytes is waited
// for, however long the whole photo takes.
inline constexpr int READ_TIMEOUT_MS = 10000;

// How long after the last reply the memory it passed through is handed back.
inline constexpr int REST_TRIM_MS = 3000;

// Which photo, scaled to what: the path, the box in device pixels and the
// mode; and the screen's colour profile, empty for sRGB.
struct PhotoKey {
    QByteArray path;
    QSize box;
    ScaleMode mode = ScaleMode::Fit;
    QByteArray screen_profile;
    bool operator==(const PhotoKey &) const = default;
};

class PreparedPhotos : public QObject
{
public:
    // lanes: how many requests may be in flight at once; by default one for
    // each core, up to two.
    explicit PreparedPhotos(DecoderProcesses &processes, int lanes = 0);
    ~PreparedPhotos() override;

    // A display needs this photo: it goes before everything decoded ahead,
    // and a photo already decoded is checked against its file again.
    void want(const PhotoKey &key);
    // The photo for a display that wanted it, once it has been read or
    // checked against its file since: its pixels, or why it cannot be shown
    // (a line of text that is safe to print). Nothing while it is not ready.
    std::optional<Result<QImage>> take(const PhotoKey &key);
    // Whether a display still waits for this photo: it is wanted, held,
    // and has not come since it was asked for.
    bool awaits(const PhotoKey &key) const;
    // Keeps the shown photo and the ones given, in that order of decoding,
    // and drops everything else.
    void keep_only(const PhotoKey &shown, const QList<PhotoKey> &ahead);
    // Decodes these ahead too, after what is held, in place of the photos
    // asked for ahead before that are not decoded yet; keeps every photo
    // decoded and the one a display waits for.
    void prepare_also(const QList<PhotoKey> &ahead);

    // How many photos are held or on their way, the shown one included.
    qsizetype held() const { return entries.size(); }
    // Whether a photo of this file is held or on its way, at any size.
    bool holds(const QByteArray &path) const;
    // Whether a request is with the decoder.
    bool busy() const { return !flights.isEmpty(); }
    // How many requests are with the decoder.
    qsizetype in_flight() const { return flights.size(); }

private:
    struct Entry {
        explicit Entry(const PhotoKey &key) : key(key) {}
        PhotoKey key;
        std::optional<RenderedPhoto> photo; // decoded, or failed, with the file's stamp
        bool wanted = false;                // a display waits for it
        bool fresh = false;                 // read or checked since the display asked
        // A display waits for it, and it has not come since it was asked for.
        bool waited_for() const { return wanted && !fresh; }
    };
    // A request with the decoder.
    struct Flight {
        PhotoKey key;
        DecodeRequest sent; // as the worker was given it
        DecoderProcesses::Ticket job = 0;
        bool paused = false; // while a display waits for another
    };
    QList<Entry> entries;
    DecoderProcesses &processes;
    const int lanes;
    QList<Flight> flights;
    quint32 last_serial = 0;
    QTimer deadline;
    QTimer at_rest;

    Entry *entry_of(const PhotoKey &key);
    Flight *flight_of(const PhotoKey &key);
    QList<Flight>::iterator flight_with_serial(quint32 serial);
    // Whether a display waits for a photo that has not come yet.
    bool display_waits() const;
    // The next entry to ask for, if any: the one a display waits for first,
    // and none other while it has not come.
    Entry *next_to_ask();
    void start_next();
    void take_outcome(quint32 serial, const DecoderProcesses::Outcome &outcome);
    // What a reply brings: the photo (or its failure), or word that the file
    // has not changed since the photo the entry holds.
    enum class Answer { Photo, Unchanged };
    void settle(quint32 serial, const RenderedPhoto &photo, Answer answer = Answer::Photo);
    void deadline_reached();
    void give_up_flight(qsizetype at);
    void give_up_dropped();
    void set_priorities();
    void hold_ahead();
    void arm_deadline();
};
