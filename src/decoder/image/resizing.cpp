#include "decoder/image/resizing.h"
#include "decoder/image/photo_geometry.h"

#include <QRect>
#include <algorithm>

using vips::VImage;

// Crop or pad by at most a pixel of rounding so the result is exactly w x h.
VImage exact_size(VImage image, int w, int h)
{
    if (image.width() > w || image.height() > h)
        image = image.extract_area(0, 0, std::min(w, image.width()), std::min(h, image.height()));
    if (image.width() < w || image.height() < h)
        image = image.embed(0, 0, w, h, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return image;
}

// Scales image, which shows the photo (or the part of it the output keeps) in
// extent of its own pixels, to exactly out. libvips centres the output on the
// image; the extent sets the scale, and is smaller than the image where a
// shrink by a whole factor left the edge pixels only partly filled.
VImage resize_to(VImage image, QSizeF extent, QSize out)
{
    if (QSizeF(image.width(), image.height()) == extent && QSize(image.width(), image.height()) == out)
        return image;
    double hscale = out.width() / extent.width();
    double vscale = out.height() / extent.height();
    image = image.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
    return exact_size(image, out.width(), out.height());
}

// Scales an RGB image of a photo of the given size, after any shrink-on-load.
VImage scale_to_box(VImage image, QSize photo, QSize box, ScaleMode mode)
{
    QSize current(image.width(), image.height());
    if (mode == ScaleMode::Fit)
        return resize_to(image, current, fit_size(photo, box));
    QRect crop = centred_crop(current, box);
    if (crop.size() != current)
        image = image.extract_area(crop.x(), crop.y(), crop.width(), crop.height());
    return resize_to(image, crop.size(), box);
}
