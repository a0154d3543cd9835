#pragma once
// What ends the render of one photo, shared by the decoder and its BMP reader:
// the error text the user's line shows, and the size check that comes before
// any pixels are decoded.

#include "decoder/photo_decoder.h"

#include <QString>

struct DecodeError {
    QString text;
};

inline void check_pixel_count(qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        throw DecodeError{QStringLiteral("image has no pixels")};
    if (width * height > MAX_PHOTO_PIXELS)
        throw DecodeError{QStringLiteral("image too large: %1 x %2 pixels (limit %3 megapixels)")
                              .arg(width)
                              .arg(height)
                              .arg(MAX_PHOTO_PIXELS / 1'000'000)};
    if (width > MAX_PHOTO_SIDE || height > MAX_PHOTO_SIDE)
        throw DecodeError{QStringLiteral("image too large: %1 x %2 pixels (limit %3 pixels a side)")
                              .arg(width)
                              .arg(height)
                              .arg(MAX_PHOTO_SIDE)};
}
