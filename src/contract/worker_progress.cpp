#include "contract/worker_progress.h"
#include "contract/wire_bytes.h"

QByteArray encode_progress(const WorkProgress &progress)
{
    QByteArray bytes;
    bytes.reserve(PROGRESS_BYTES);
    put_number(bytes, PROGRESS_MARK);
    put_number(bytes, progress.done);
    put_number(bytes, progress.total);
    return bytes;
}

Status take_progress(QByteArray &bytes, ProgressTrack &track, qint64 elapsed_ms)
{
    for (;;) {
        qsizetype at = 0;
        quint32 mark = 0;
        WorkProgress progress;
        if (!get_number(bytes, at, mark) || mark != PROGRESS_MARK || !get_number(bytes, at, progress.done)
            || !get_number(bytes, at, progress.total))
            return succeeded();
        bytes.remove(0, at);
        const WorkProgress last = track.last.value_or(WorkProgress{0, progress.total});
        if (progress.total != last.total)
            return Failure{QStringLiteral("progress whose total went from %1 to %2").arg(last.total).arg(progress.total)};
        if (progress.done <= last.done)
            return Failure{QStringLiteral("progress that does not move on: %1 after %2").arg(progress.done).arg(last.done)};
        if (progress.total > 0 && progress.done > progress.total)
            return Failure{QStringLiteral("progress of %1 of %2").arg(progress.done).arg(progress.total)};
        if (++track.messages > PROGRESS_BURST + std::max<qint64>(elapsed_ms, 0) / PROGRESS_INTERVAL_MS)
            return Failure{QStringLiteral("progress %1 times in %2 ms").arg(track.messages).arg(elapsed_ms)};
        track.last = progress;
    }
}
