#pragma once
// How far a worker has come, told to the window while it works: the bytes of
// its photo read so far, of the file's size, or the entries of a folder
// listed so far. A share that answers slowly keeps a worker busy for long,
// but a worker that keeps telling of new bytes is slow, not stuck: the
// window gives a worker up only when it has told nothing new for its read
// timeout.
//
// A worker sends these before its reply, on the same socket, at most once
// every PROGRESS_INTERVAL_MS. Each is PROGRESS_MARK where a frame's length
// would be (no frame is ever that long), then done and total, eight bytes
// each. The window checks each against those before it.

#include "contract/result.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

inline constexpr quint32 PROGRESS_MARK = 0xffffffff;
inline constexpr qsizetype PROGRESS_BYTES = 4 + 8 + 8;
inline constexpr int PROGRESS_INTERVAL_MS = 100;
// Messages taken beyond one for every interval since the request went out:
// those that waited in the socket while the window was busy, and the first.
inline constexpr qint64 PROGRESS_BURST = 32;

struct WorkProgress {
    quint64 done = 0;  // bytes read, or entries listed
    quint64 total = 0; // the file's size; 0 where none is known (a listing)
    bool operator==(const WorkProgress &) const = default;
};

QByteArray encode_progress(const WorkProgress &progress);

// What the window has taken from one worker so far.
struct ProgressTrack {
    std::optional<WorkProgress> last;
    qint64 messages = 0;
};

// Takes the whole progress messages off the front of bytes, which arrived
// elapsed_ms after the request went out, into track. Each must tell of more
// than the last (never more than a known total, which stays as first told),
// and they may not come faster than the worker sends them; or why one does
// not hold. A partial message, or anything else, is left.
Status take_progress(QByteArray &bytes, ProgressTrack &track, qint64 elapsed_ms);
