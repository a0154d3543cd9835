#pragma once
// How far a photo is shrunk before the Lanczos pass, and by whom: by the JPEG
// decoder as it decodes, by libwebp's scaling, or by a box average of whole
// pixels in our own BMP and PNG readers. Size arithmetic only, on the photo
// as stored and the box turned to match it.

#include "contract/photo_types.h"

#include <QRect>
#include <QSize>

// The part of the source, in its own pixels, that ends up in the output.
QSize needed_region(QSize photo, QSize box, ScaleMode mode);

// The output size for a photo of the given size.
QSize output_size(QSize photo, QSize box, ScaleMode mode);

// The largest power-of-two JPEG shrink (1, 2, 4 or 8) that leaves the
// Lanczos pass its margin.
int jpeg_shrink(QSize photo, QSize box, ScaleMode mode);

// The scale (at most 1) WebP decodes straight to, leaving its margin.
double webp_scale(QSize photo, QSize box, ScaleMode mode);

// Box-averaging by a whole factor, down to twice the output size as libvips's
// resize would do before its Lanczos pass; 1 when there is no room for it.
int box_factor(QSize photo, QSize box, ScaleMode mode);

// What a reader that shrinks as it reads (BMP, PNG) takes of a photo: only
// the part the output shows, a fill crop cut in the photo's own pixels before
// shrinking, box-averaged by a whole factor, then scaled to the output size.
struct BoxPlan {
    QRect area;   // in the photo's pixels
    int shrink;   // 1 or more
    QSize output; // what the Lanczos pass makes of it
    // The area's extent in shrunk pixels, the last ones perhaps only partly filled.
    QSizeF extent() const { return QSizeF(area.size()) / shrink; }
};
BoxPlan box_plan(QSize photo, QSize box, ScaleMode mode);
