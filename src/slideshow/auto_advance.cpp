#include "shell/photo_frame.h"

#include <QCoreApplication>
#include <climits>

// The slideshow's tick.
void SebomPhotoFrame::auto_slide()
{
    if (closing)
        return;
    if (!paused && !image_files.isEmpty() && !move_by(+1))
        return;
    schedule_tick();
}

void SebomPhotoFrame::schedule_tick()
{
    // Qt's timers take an int of milliseconds: keep the stored interval within
    // it, and never let a zero or negative one spin the event loop.
    qint64 interval = std::clamp<qint64>(delay, MIN_TICK_MS, INT_MAX);
    slide_timer.start(int(interval));
}

// The start-up tick moves on from the first photo as soon as the photo it
// moves to is ready, rather than into a fade that holds at its middle while
// that photo is decoded: it is asked for now, at once, and the first photo
// stays at full opacity meanwhile. Keys, menus and the close request work
// as ever; a move, a pause, or a change of mode or size ends the wait. A
// move by the user meanwhile stands in for the tick's.
bool SebomPhotoFrame::start_ticking()
{
    if (!paused && image_files.size() >= 2) {
        const qsizetype from = index;
        const PhotoKey key = photo_key((index + 1) % image_files.size());
        prepared.want(key);
        while (!closing && !paused && index == from && prepared.awaits(key))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (closing)
            return false;
        if (index != from) {
            schedule_tick();
            return true;
        }
    }
    auto_slide();
    return !closing;
}

void SebomPhotoFrame::toggle_pause()
{
    paused = !paused;
    set_status(paused ? QStringLiteral("일시정지") : QStringLiteral("재생"));
}

static QString interval_status(qint64 delay)
{
    // Whole seconds, rounded down as integer division does for positive values.
    qint64 seconds = delay >= 0 ? delay / 1000 : -((-delay + 999) / 1000);
    return QStringLiteral("전환 %1초").arg(seconds);
}

void SebomPhotoFrame::speed_up()
{
    delay = std::max<qint64>(1000, delay - 1000);
    set_status(interval_status(delay));
    save_config();
}

void SebomPhotoFrame::speed_down()
{
    delay = std::min(delay + 1000, DELAY_LIMIT);
    set_status(interval_status(delay));
    save_config();
}
