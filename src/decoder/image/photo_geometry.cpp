#include "decoder/image/photo_geometry.h"

#include <algorithm>
#include <cmath>

QSize fit_size(QSize photo, QSize box)
{
    if (photo.width() <= box.width() && photo.height() <= box.height())
        return photo;
    double scale = std::min(double(box.width()) / photo.width(), double(box.height()) / photo.height());
    int w = std::clamp(int(std::lround(photo.width() * scale)), 1, box.width());
    int h = std::clamp(int(std::lround(photo.height() * scale)), 1, box.height());
    return {w, h};
}

QRect fill_crop(QSize photo, QSize box)
{
    // Compare aspect ratios in integers: photo.w / photo.h against box.w / box.h.
    qint64 lhs = qint64(photo.width()) * box.height();
    qint64 rhs = qint64(box.width()) * photo.height();
    int w = photo.width(), h = photo.height();
    if (lhs > rhs) // photo is wider than the box: keep full height
        w = std::clamp(int(std::lround(double(rhs) / box.height())), 1, photo.width());
    else if (lhs < rhs)
        h = std::clamp(int(std::lround(double(lhs) / box.width())), 1, photo.height());
    return {(photo.width() - w) / 2, (photo.height() - h) / 2, w, h};
}

QRect centred_crop(QSize photo, QSize box)
{
    QRect crop = fill_crop(photo, box);
    auto centred = [](int whole, int part, double exact) {
        if ((whole - part) % 2 == 0)
            return part;
        if (part + 1 <= whole && (part - 1 < 1 || part + 1 - exact <= exact - (part - 1)))
            return part + 1;
        return part - 1;
    };
    if (crop.width() < photo.width()) {
        int w = centred(photo.width(), crop.width(), double(photo.height()) * box.width() / box.height());
        return {(photo.width() - w) / 2, 0, w, photo.height()};
    }
    if (crop.height() < photo.height()) {
        int h = centred(photo.height(), crop.height(), double(photo.width()) * box.height() / box.width());
        return {0, (photo.height() - h) / 2, photo.width(), h};
    }
    return crop;
}
