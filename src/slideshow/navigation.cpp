#include "shell/photo_frame.h"
#include "shell/start_marks.h"
#include "contract/photo_types.h"
#include "slideshow/display_profile.h"
#include "slideshow/fade_shape.h"
#include "slideshow/photo_list.h"
#include "slideshow/scaling.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QThread>
#include <cmath>
#include <tuple>
#include <utility>

inline const QString NOTHING_TO_SHOW = QStringLiteral("표시할 수 있는 사진이 없습니다.");

bool SebomPhotoFrame::show_image()
{
    if (image_files.isEmpty())
        return true;
    // A display already waiting for its photo takes up the new index, box or
    // mode when that photo comes; a second one would only wait beside it.
    if (change.wait != PhotoWait::None)
        return true;
    std::optional<Result<QImage>> ready = wait_for_photo();
    if (closing)
        return false;
    if (!ready)
        return true;
    const QByteArray path = image_files[index];
    const qreal ratio = root->devicePixelRatioF();

    if (QImage *image = value_of(*ready)) {
        QPixmap pixmap = QPixmap::fromImage(std::move(*image));
        pixmap.setDevicePixelRatio(ratio);
        label->setPixmap(pixmap);
        mark_start("photo set in the window");
        end_start_marks();
        current_image = pixmap;
        change.failed_in_row = 0;
        // In a fade the photos beside this one are asked for once the first
        // step of its fade-in is on screen: the worker that starts on them
        // would otherwise take the core the window and the window system
        // need for that step.
        if (change.fade_depth > 0)
            change.neighbours_due = true;
        else
            prepare_neighbours();
        return true;
    }

    print_line(QStringLiteral("이미지 표시 실패: ") + printable_path(path) + QLatin1Char(' ') + failed(*ready)->text);
    prepare_neighbours();
    ++change.failed_in_row;
    if (change.failed_in_row >= image_files.size()) {
        // A whole pass and nothing could be shown: stop skipping, say so, and
        // let each later tick try just one photo.
        if (change.failed_in_row == image_files.size()) {
            label->clear();
            label->setText(NOTHING_TO_SHOW);
            current_image = QPixmap();
        }
        return true;
    }
    // Inside a fade, move on once the running fades have ended, rather than
    // nesting a fade for every bad photo in a row.
    if (change.fade_depth > 0) {
        change.skip_pending = true;
        return true;
    }
    return move_by(+1);
}

// The photo at index for the photo area as it is now: its box in device
// pixels, so that a high-DPI screen shows the photo's pixels 1:1.
PhotoKey SebomPhotoFrame::photo_key(qsizetype at)
{
    if (root->layout())
        root->layout()->activate(); // a resize may still be waiting to reach the photo area
    return photo_key(image_files[at], target_box(content_size(), label->size()));
}

PhotoKey SebomPhotoFrame::photo_key(const QByteArray &path, QSize box) const
{
    const qreal ratio = root->devicePixelRatioF();
    const QSize device_box(int(std::lround(box.width() * ratio)), int(std::lround(box.height() * ratio)));
    return {path, device_box, fit_mode, screen_profile};
}

// Waits for the photo at index, going on with painting and input meanwhile.
// A move, a change of mode or a new folder that comes during the wait changes
// what is waited for. Nothing when the program is closing.
std::optional<Result<QImage>> SebomPhotoFrame::wait_for_photo()
{
    std::optional<Result<QImage>> photo;
    // Once per display: the keys built while waiting all share it.
    screen_profile = display_profile();
    change.wait = PhotoWait::Waiting;
    std::optional<PhotoKey> neighbours_of; // the photo whose neighbours are asked for
    while (!closing && !image_files.isEmpty()) {
        if (index < 0 || index >= image_files.size())
            index = 0;
        const PhotoKey key = photo_key(index);
        prepared.want(key);
        if ((photo = prepared.take(key)))
            break;
        // A core left idle by the wait decodes the photos beside it meanwhile.
        if (neighbours_of != key) {
            prepared.prepare_also(neighbour_keys());
            neighbours_of = key;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    change.wait = PhotoWait::None;
    if (closing)
        return std::nullopt;
    return photo;
}

// The next and the previous photo are decoded ahead, the one in the
// direction of the last move first; the photo just left is one of them and
// is kept as it is.
void SebomPhotoFrame::prepare_neighbours()
{
    prepared.keep_only(photo_key(index), neighbour_keys());
}

// The photos on either side of index, the one in the direction of the last move first.
QList<PhotoKey> SebomPhotoFrame::neighbour_keys()
{
    const qsizetype n = image_files.size();
    QList<PhotoKey> ahead;
    for (int by : {change.last_step, -change.last_step})
        if (qsizetype at = ((index + by) % n + n) % n; at != index)
            if (const PhotoKey key = photo_key(at); !ahead.contains(key))
                ahead.append(key);
    return ahead;
}

void SebomPhotoFrame::step_index(int by)
{
    qsizetype n = image_files.size();
    index = ((index + by) % n + n) % n;
    change.last_step = by < 0 ? -1 : 1;
}

// The arrows' commands: whatever comes after a move is the event loop's.
void SebomPhotoFrame::next_image()
{
    std::ignore = move_by(+1);
}

void SebomPhotoFrame::prev_image()
{
    std::ignore = move_by(-1);
}

bool SebomPhotoFrame::move_by(int step)
{
    const MoveMoment moment{listing.wait && !input_routed, !image_files.isEmpty(), closing};
    switch (what_a_move_does(change, moment)) {
    case MoveEffect::KeepForListing:
        listing.early_step = step;
        break;
    case MoveEffect::Retarget:
        step_index(step);
        change.wait = PhotoWait::Moved;
        break;
    case MoveEffect::Fade:
        step_index(step);
        return fade_transition();
    case MoveEffect::Ignored:
    case MoveEffect::Dropped:
        break;
    }
    return !closing;
}

bool SebomPhotoFrame::fade_transition()
{
    if (!run_nested_fade())
        return false;
    if (change.fade_depth > 0)
        return true; // a fade inside another: the outer one skips what failed
    // The photos that failed during the fade are skipped here, one fade each,
    // in a loop instead of a recursion as deep as the run of bad photos.
    while (std::exchange(change.skip_pending, false) && !image_files.isEmpty()) {
        step_index(+1);
        if (!run_nested_fade())
            return false;
    }
    return true;
}

bool SebomPhotoFrame::run_nested_fade()
{
    ++change.fade_depth;
    const bool runs = run_fade();
    --change.fade_depth;
    return runs;
}

bool SebomPhotoFrame::run_fade()
{
    const std::array<double, FADE_STEPS> steps = fade_opacities(base_opacity());
    // The photo is checked against its file, or decoded, while the fade-out runs.
    screen_profile = display_profile();
    prepared.want(photo_key(index));
    for (int i = 0; i < FADE_CHANGE_STEP; ++i)
        if (!fade_step(steps[i]))
            return false;
    if (!show_image())
        return false;
    for (int i = FADE_CHANGE_STEP; i < FADE_STEPS; ++i)
        if (!fade_step(steps[i]))
            return false;
    // End at the base of now: translucency may have been switched during the fade.
    set_opacity(base_opacity());
    flush_to_window_system();
    return !closing;
}

// Returns false once the program is closing: the fade then stops where it is.
bool SebomPhotoFrame::fade_step(double opacity)
{
    set_opacity(opacity);
    // Handles what is pending, paints, and makes a round trip to the window
    // system, so the step is on screen before the wait. Without the round
    // trip a step taken from a timer stays in the connection's buffer until
    // something else flushes it.
    QGuiApplication::sync();
    if (closing)
        return false;
    if (std::exchange(change.neighbours_due, false))
        prepare_neighbours();
    QThread::msleep(FADE_STEP_REST_MS);
    return true;
}

void SebomPhotoFrame::toggle_fit_mode()
{
    fit_mode = fit_mode == ScaleMode::Fit ? ScaleMode::Fill : ScaleMode::Fit;
    set_status(fit_mode == ScaleMode::Fill ? QStringLiteral("프레임 채움(Fill)")
                                                 : QStringLiteral("사진 전체 보기(Fit)"));
    if (show_image())
        save_config();
}
