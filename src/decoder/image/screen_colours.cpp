#include "decoder/image/screen_colours.h"
#include "decoder/image/decode_error.h"

#include <cstdlib>
#include <memory>
#include <new>

using vips::VImage;

namespace {

bool is_cmyk(const VImage &image)
{
    return image.interpretation() == VIPS_INTERPRETATION_CMYK && image.bands() >= 4;
}

} // namespace

VImage to_rgb8(VImage image)
{
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    // Alpha is dropped, not blended: transparent parts show their stored colour.
    if (image.bands() > 3)
        image = image.extract_band(0, VImage::option()->set("n", 3));
    else if (image.bands() < 3) {
        VImage grey = image.extract_band(0);
        image = VImage::bandjoin({grey, grey, grey});
    }
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.cast(VIPS_FORMAT_UCHAR);
    return image;
}

// Read once at start, so that no decode has to look for it.
QByteArray &standard_cmyk()
{
    static QByteArray bytes;
    return bytes;
}

QByteArray embedded_profile(const VImage &header)
{
    if (header.get_typeof(VIPS_META_ICC_NAME) != VIPS_TYPE_BLOB)
        return {};
    size_t length = 0;
    const void *data = header.get_blob(VIPS_META_ICC_NAME, &length);
    return QByteArray(static_cast<const char *>(data), qsizetype(length));
}

// The colour channels of a photo without its alpha, which is dropped as
// everywhere else.
VImage without_alpha(VImage image)
{
    const int colours = is_cmyk(image) ? 4 : image.bands() >= 3 ? 3 : 1;
    if (image.bands() > colours)
        image = image.extract_band(0, VImage::option()->set("n", colours));
    return image;
}

// How the colour channels of a photo lie in memory, when a profile can describe them.
std::optional<StoredLayout> stored_layout(const VImage &header)
{
    const bool wide = header.format() == VIPS_FORMAT_USHORT;
    if (!wide && header.format() != VIPS_FORMAT_UCHAR)
        return std::nullopt;
    if (is_cmyk(header))
        return wide ? std::nullopt : std::optional(StoredLayout::Cmyk8);
    if (header.bands() >= 3)
        return wide ? StoredLayout::Rgb16 : StoredLayout::Rgb8;
    return wide ? StoredLayout::Grey16 : StoredLayout::Grey8;
}

// How the photo's colours reach the screen's: through its own profile, or
// for CMYK through the standard one where its own is missing or unusable.
// Nothing for a photo shown with its values as stored.
std::optional<ColourConversion> conversion_for(const QByteArray &profile, std::optional<StoredLayout> layout,
                                               const QByteArray &screen_profile)
{
    if (!layout)
        return std::nullopt;
    if (std::optional<ColourConversion> own = colour_conversion(profile, *layout, screen_profile))
        return own;
    if (*layout == StoredLayout::Cmyk8)
        return colour_conversion(standard_cmyk(), *layout, screen_profile);
    return std::nullopt;
}

// The scaled photo, still in its stored colours, in the screen's colours.
VImage in_screen_colours(const VImage &image, const ColourConversion &conversion)
{
    const size_t pixels = size_t(image.width()) * image.height();
    size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> stored(image.write_to_memory(&size), g_free);
    if (size != pixels * image.bands() * (image.format() == VIPS_FORMAT_USHORT ? 2 : 1))
        throw DecodeError{QStringLiteral("unexpected pixel layout")};
    // libvips frees a stolen buffer with free().
    auto *rgb = static_cast<uchar *>(std::malloc(pixels * 3));
    if (!rgb)
        throw std::bad_alloc();
    conversion.apply(stored.get(), rgb, qsizetype(pixels));
    return VImage::new_from_memory_steal(rgb, pixels * 3, image.width(), image.height(), 3, VIPS_FORMAT_UCHAR);
}
