#pragma once
// The colours a photo is shown in: its stored values in 8-bit RGB, or
// converted from its own profile (or the standard CMYK one) to the screen's.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/image/colour_conversion.h"

#include <QByteArray>
#include <optional>

// The photo's stored values as 8-bit RGB: alpha dropped, grey widened.
vips::VImage to_rgb8(vips::VImage image);

// How a CMYK photo that carries no profile is taken to be printed: read once
// at start, so that no decode has to look for it.
QByteArray &standard_cmyk();

// The ICC profile the loader found in the photo; empty when there is none.
QByteArray embedded_profile(const vips::VImage &header);

// The colour channels of a photo without its alpha, which is dropped as
// everywhere else.
vips::VImage without_alpha(vips::VImage image);

// How the colour channels of a photo lie in memory, when a profile can describe them.
std::optional<StoredLayout> stored_layout(const vips::VImage &header);

// How the photo's colours reach the screen's: through its own profile, or
// for CMYK through the standard one where its own is missing or unusable.
// Nothing for a photo shown with its values as stored.
std::optional<ColourConversion> conversion_for(const QByteArray &profile, std::optional<StoredLayout> layout,
                                               const QByteArray &screen_profile);

// The scaled photo, still in its stored colours, in the screen's colours.
vips::VImage in_screen_colours(const vips::VImage &image, const ColourConversion &conversion);
