#include "decoder/image/orientation.h"

using vips::VImage;

// The orientation tag the loader read from the photo's EXIF: 1 to 8, or 1,
// as stored, when there is none. libvips leaves the field out when the EXIF
// block is damaged and sets 1 for a tag out of range; check the range all the
// same, as the turn below must never see anything else.
int orientation_of(const VImage &header)
{
    if (header.get_typeof(VIPS_META_ORIENTATION) != G_TYPE_INT)
        return 1;
    const int orientation = header.get_int(VIPS_META_ORIENTATION);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Orientations 5 to 8 store the photo on its side: its rows are the upright
// photo's columns.
bool lies_on_side(int orientation)
{
    return orientation >= 5;
}

// Turns a scaled photo stored with the given orientation upright.
VImage upright(VImage image, int orientation)
{
    if (orientation == 1)
        return image;
    // Turning reads the rows out of order, which the sequential loaders
    // behind the scaled image cannot give: take the small result whole first.
    image = image.copy_memory();
    switch (orientation) {
    case 2:
        return image.fliphor();
    case 3:
        return image.rot180();
    case 4:
        return image.flipver();
    case 5:
        return image.rot90().fliphor();
    case 6:
        return image.rot90();
    case 7:
        return image.rot270().fliphor();
    default:
        return image.rot270();
    }
}
