#include "decoder/loaders/vips_loading.h"
#include "decoder/image/decode_error.h"
#include "decoder/image/orientation.h"
#include "decoder/image/resizing.h"
#include "decoder/image/screen_colours.h"

#include <optional>

using vips::VImage;

vips::VOption *sequential_load()
{
    return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
}

StoredPhoto stored_photo(const VImage &header, QSize box)
{
    StoredPhoto stored;
    stored.header = header;
    stored.orientation = orientation_of(header);
    stored.photo = QSize(header.width(), header.height());
    const QSize upright_photo = lies_on_side(stored.orientation) ? stored.photo.transposed() : stored.photo;
    check_pixel_count(upright_photo.width(), upright_photo.height());
    stored.box = lies_on_side(stored.orientation) ? box.transposed() : box;
    return stored;
}

VImage shown_photo(const StoredPhoto &stored, VImage image, ScaleMode mode, const QByteArray &screen_profile)
{
    const std::optional<ColourConversion> colours =
        conversion_for(embedded_profile(stored.header), stored_layout(stored.header), screen_profile);
    if (!colours)
        return upright(scale_to_box(to_rgb8(image), stored.photo, stored.box, mode), stored.orientation);
    // Colours are converted at the size shown, a few hundred thousand pixels
    // instead of millions. Scaling the stored values first differs from
    // scaling converted ones only along sharp edges between colours, by less
    // than a level in a smooth photo.
    VImage shown = upright(scale_to_box(without_alpha(image), stored.photo, stored.box, mode), stored.orientation);
    return in_screen_colours(shown, *colours);
}
