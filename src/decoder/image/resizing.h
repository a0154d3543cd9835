#pragma once
// The Lanczos pass that brings a photo, perhaps shrunk on load, to the size
// shown.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "contract/photo_types.h"

#include <QSize>
#include <QSizeF>

// Crop or pad by at most a pixel of rounding so the result is exactly w x h.
vips::VImage exact_size(vips::VImage image, int w, int h);

// Scales image, which shows the photo (or the part of it the output keeps) in
// extent of its own pixels, to exactly out. libvips centres the output on the
// image; the extent sets the scale, and is smaller than the image where a
// shrink by a whole factor left the edge pixels only partly filled.
vips::VImage resize_to(vips::VImage image, QSizeF extent, QSize out);

// Scales an RGB image of a photo of the given size, after any shrink-on-load.
vips::VImage scale_to_box(vips::VImage image, QSize photo, QSize box, ScaleMode mode);
