#include "shell/photo_frame.h"

#include <QLabel>
#include <QTime>
#include <cmath>

void SebomPhotoFrame::place_clock()
{
    if (!clock_visible) {
        clock_label->hide();
        return;
    }
    // Top-right corner at 98% of the width and 2% of the height of the content.
    int right = int(std::lround(0.98 * label->width()));
    int top = int(std::lround(0.02 * label->height()));
    clock_label->move(right - clock_label->width(), top);
    clock_label->show();
}

void SebomPhotoFrame::update_clock()
{
    if (closing)
        return;
    clock_label->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    clock_label->adjustSize();
    place_clock();
    clock_timer.start(1000);
}

void SebomPhotoFrame::toggle_clock()
{
    clock_visible = !clock_visible;
    place_clock();
    save_config();
}
