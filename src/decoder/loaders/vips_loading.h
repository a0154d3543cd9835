#pragma once
// The route through libvips's own loaders, which the JPEG and WebP loaders
// take, and the PNG loader for what our own reader leaves: the header first,
// for the orientation and the size, then the pixels, shrunk on load where the
// format can, scaled, turned upright and brought into the screen's colours.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "contract/photo_types.h"
#include "decoder/loaders/photo_loader.h"

#include <QByteArray>
#include <QSize>

// A libvips loader's options: sequential reading, and errors fail the read,
// as does a file that ends early; libjpeg's warnings do not, as it decodes on
// after them. Their text still lands in the error buffer (vips_errors.h).
vips::VOption *sequential_load();

// A photo as its file stores it, from the header a loader read.
struct StoredPhoto {
    vips::VImage header;
    int orientation = 1;
    QSize photo; // as stored
    QSize box;   // turned as the photo is stored
};

// A photo stored on its side is scaled as stored, into the box turned the
// same way, and turned upright last, when it is small. Every size rule is
// the same with both sides swapped, so the fit size, the fill crop and its
// centring, and the shrink on load come out as for the upright photo in the
// upright box. Refuses a photo over the pixel limits.
StoredPhoto stored_photo(const vips::VImage &header, QSize box);

// image, the stored photo's pixels perhaps shrunk on load, as shown.
vips::VImage shown_photo(const StoredPhoto &stored, vips::VImage image, ScaleMode mode,
                         const QByteArray &screen_profile);
