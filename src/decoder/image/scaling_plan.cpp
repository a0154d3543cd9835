#include "decoder/image/scaling_plan.h"
#include "decoder/image/photo_geometry.h"

#include <algorithm>

namespace {

// JPEG shrink-on-load stops while this much of the output size is left for
// the Lanczos pass. The JPEG decoder shrinks in the frequency domain, which
// already filters well; only with barely more than the output size left does
// the photo fall clearly short of Lanczos over the whole of it, while a wider
// margin makes a fill decode at twice the size. The figures are in
// bench/README.md.
constexpr double JPEG_MARGIN = 1.25;

// WebP scale-on-load keeps twice the output size: libwebp's own rescaler
// filters more crudely than the JPEG decoder, and decoding to a smaller size
// saves little time, as every pixel is decoded all the same (bench/README.md).
constexpr double WEBP_MARGIN = 2.0;

} // namespace

// The part of the source, in its own pixels, that ends up in the output.
QSize needed_region(QSize photo, QSize box, ScaleMode mode)
{
    return mode == ScaleMode::Fill ? fill_crop(photo, box).size() : photo;
}

// The output size for a photo of the given size.
QSize output_size(QSize photo, QSize box, ScaleMode mode)
{
    return mode == ScaleMode::Fill ? box : fit_size(photo, box);
}

// The largest power-of-two JPEG shrink that leaves JPEG_MARGIN for Lanczos.
int jpeg_shrink(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    int shrink = 1;
    for (int s : {2, 4, 8}) {
        if (region.width() / double(s) >= out.width() * JPEG_MARGIN
            && region.height() / double(s) >= out.height() * JPEG_MARGIN)
            shrink = s;
    }
    return shrink;
}

// WebP decodes straight to a smaller size, keeping WEBP_MARGIN.
double webp_scale(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    double scale = std::max(out.width() * WEBP_MARGIN / region.width(),
                            out.height() * WEBP_MARGIN / region.height());
    return std::min(1.0, scale);
}

// Box-averaging by a whole factor, down to twice the output size as libvips's
// resize would do before its Lanczos pass; 1 when there is no room for it.
int box_factor(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    return std::max(1, int(std::min(region.width() / (out.width() * 2.0), region.height() / (out.height() * 2.0))));
}

BoxPlan box_plan(QSize photo, QSize box, ScaleMode mode)
{
    const QRect area = mode == ScaleMode::Fill ? centred_crop(photo, box) : QRect(QPoint(), photo);
    return {area, box_factor(photo, box, mode), output_size(photo, box, mode)};
}
