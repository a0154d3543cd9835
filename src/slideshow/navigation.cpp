#include "shell/photo_frame.h"
#include "slideshow/photo_decoder.h"
#include "slideshow/photo_list.h"
#include "slideshow/scaling.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QThread>
#include <cmath>

inline const QString NOTHING_TO_SHOW = QStringLiteral("표시할 수 있는 사진이 없습니다.");

void SebomPhotoFrame::show_image()
{
    if (image_files.isEmpty())
        return;
    if (index < 0 || index >= image_files.size())
        index = 0;
    const QByteArray path = image_files[index];

    if (root->layout())
        root->layout()->activate(); // a resize may still be waiting to reach the photo area
    QSize box = target_box(content_size(), label->size());
    // On a high-DPI screen scale to device pixels and show them 1:1.
    qreal ratio = root->devicePixelRatioF();
    QSize device_box(int(std::lround(box.width() * ratio)), int(std::lround(box.height() * ratio)));
    RenderedPhoto photo = render_photo(path, device_box, fit_mode == QLatin1String("fill") ? ScaleMode::Fill : ScaleMode::Fit);

    if (!photo.image.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(std::move(photo.image));
        pixmap.setDevicePixelRatio(ratio);
        label->setPixmap(pixmap);
        current_image = pixmap;
        failed_in_row = 0;
        return;
    }

    print_line(QStringLiteral("이미지 표시 실패: ") + printable_path(path) + QLatin1Char(' ') + photo.error);
    ++failed_in_row;
    if (failed_in_row >= image_files.size()) {
        // A whole pass and nothing could be shown: stop skipping, say so, and
        // let each later tick try just one photo.
        if (failed_in_row == image_files.size()) {
            label->clear();
            label->setText(NOTHING_TO_SHOW);
            current_image = QPixmap();
        }
        return;
    }
    // Inside a fade, move on once the running fades have ended, rather than
    // nesting a fade for every bad photo in a row.
    if (fade_depth > 0)
        skip_pending = true;
    else
        next_image();
}

void SebomPhotoFrame::step_index(int by)
{
    qsizetype n = image_files.size();
    index = ((index + by) % n + n) % n;
}

void SebomPhotoFrame::next_image()
{
    if (image_files.isEmpty() || closing || fade_depth >= MAX_FADE_DEPTH)
        return;
    step_index(+1);
    fade_transition();
}

void SebomPhotoFrame::prev_image()
{
    if (image_files.isEmpty() || closing || fade_depth >= MAX_FADE_DEPTH)
        return;
    step_index(-1);
    fade_transition();
}

void SebomPhotoFrame::fade_transition()
{
    if (closing)
        return;
    ++fade_depth;
    run_fade();
    --fade_depth;
    // The photos that failed during the fade are skipped here, one fade each,
    // in a loop instead of a recursion as deep as the run of bad photos.
    while (fade_depth == 0 && skip_pending && !closing && !image_files.isEmpty()) {
        skip_pending = false;
        step_index(+1);
        ++fade_depth;
        run_fade();
        --fade_depth;
    }
    if (fade_depth == 0)
        skip_pending = false;
}

void SebomPhotoFrame::run_fade()
{
    const double base = alpha_mode ? 0.8 : 1.0;
    const std::array<double, 16> steps = fade_opacities(base);
    for (int i = 0; i < 8; ++i)
        if (!fade_step(steps[i]))
            return;
    show_image();
    if (closing)
        return;
    for (int i = 8; i < 16; ++i)
        if (!fade_step(steps[i]))
            return;
    // End at the base of now: translucency may have been switched during the fade.
    root->setWindowOpacity(alpha_mode ? 0.8 : 1.0);
}

// Returns false once the program is closing: the fade then stops where it is.
bool SebomPhotoFrame::fade_step(double opacity)
{
    root->setWindowOpacity(opacity);
    QCoreApplication::processEvents();
    if (closing)
        return false;
    QThread::msleep(15);
    return true;
}

void SebomPhotoFrame::toggle_fit_mode()
{
    fit_mode = fit_mode == QLatin1String("fit") ? QStringLiteral("fill") : QStringLiteral("fit");
    set_status(fit_mode == QLatin1String("fill") ? QStringLiteral("프레임 채움(Fill)")
                                                 : QStringLiteral("사진 전체 보기(Fit)"));
    show_image();
    if (closing)
        return;
    save_config();
}
