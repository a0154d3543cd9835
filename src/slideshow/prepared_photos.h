#pragma once
// Photos read, decoded and scaled ahead of their turn by a decoder process of
// their own, so that a change of photo only swaps in a ready image and the
// window never waits on a file. One request is in flight at a time.

#include "contract/decoder_protocol.h"
#include "contract/photo_types.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;

// A read that has not come back after this long is given up.
inline constexpr int READ_TIMEOUT_MS = 10000;
// Decoder processes left stuck in reads of files that stopped answering are
// kept at most this many; past that, photos that would need another decoder
// fail at once until one of them ends.
inline constexpr int MAX_STUCK_DECODERS = 4;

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
    PreparedPhotos();
    ~PreparedPhotos() override;

    // Starts the decoder process now rather than at the first request.
    void warm_up();
    // A display needs this photo: it goes before everything decoded ahead,
    // and a photo already decoded is checked against its file again.
    void want(const PhotoKey &key);
    // The photo for a display that wanted it, once it has been read or
    // checked against its file since; nothing while it is not ready.
    std::optional<RenderedPhoto> take(const PhotoKey &key);
    // Keeps the shown photo and the ones given, in that order of decoding,
    // and drops everything else.
    void keep_only(const PhotoKey &shown, const QList<PhotoKey> &ahead);

    // How many photos are held or on their way, the shown one included.
    qsizetype held() const { return entries.size(); }
    // Whether a request is with the decoder.
    bool busy() const { return in_flight.has_value(); }

private:
    struct Entry {
        PhotoKey key;
        std::optional<RenderedPhoto> photo; // decoded, or failed, with the file's stamp
        bool wanted = false;                // a display waits for it
        bool fresh = false;                 // read or checked since the display asked
    };
    // A decoder process we stopped waiting for; path is the file it was
    // stuck reading, empty when it was not.
    struct Abandoned {
        pid_t pid;
        QByteArray path;
    };

    QList<Entry> entries;
    pid_t pid = -1;
    int socket = -1;
    QSocketNotifier *notifier = nullptr;
    QByteArray received;
    std::optional<PhotoKey> in_flight;
    DecodeRequest sent; // the request in flight, as the decoder was given it
    quint32 last_serial = 0;
    bool started_one = false;
    QElapsedTimer in_flight_for;
    QTimer deadline;
    QList<Abandoned> abandoned;

    Entry *find(const PhotoKey &key);
    void start_next();
    QString start_process();
    void stop_process(const QByteArray &stuck_path = {}, bool reaped = false);
    void read_replies();
    void refuse_reply(const QString &fault);
    qsizetype stuck_decoders() const;
    void finish(const RenderedPhoto &photo, bool unchanged = false);
    void give_up();
    void give_up_work_ahead();
    void arm_deadline();
    bool holds_up_a_display();
    void reap_abandoned();
};

// The decoder program: beside ours, or where an install puts it.
QString photo_decoder_program();
// For programs that are not installed beside it: tests and benchmarks.
void set_photo_decoder_program(const QString &path);
