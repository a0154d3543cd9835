#pragma once
// What ends the render of one photo, shared by the decoder and its BMP reader:
// the error text the user's line shows, and the size check that comes before
// any pixels are decoded.

#include <QString>
#include <QtGlobal>

// Photos whose header declares more pixels than this are refused before
// decoding: a forged header must not make us allocate gigabytes.
inline constexpr qint64 MAX_PHOTO_PIXELS = 250'000'000;
// Nor more than this many pixels a side: scaling time grows with the rows, so
// a strip a few pixels wide and millions tall would hold the window for many
// seconds. It is the largest side a JPEG can have.
inline constexpr qint64 MAX_PHOTO_SIDE = 65'535;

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
