#pragma once
// Converts a photo's pixels from the colour profile stored with it to the
// screen's colours, with LittleCMS. It reads no files: every profile comes as
// bytes, and the screen's is sRGB unless the window sends another.

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <optional>

// How the pixels handed over are laid out: packed, native byte order.
enum class StoredLayout { Grey8, Grey16, Rgb8, Rgb16, Cmyk8 };

class ColourConversion
{
public:
    // Converts count pixels of stored, laid out as asked for, to 8-bit RGB.
    void apply(const void *stored, uchar *rgb, qsizetype count) const;

    struct Transform;
    explicit ColourConversion(std::shared_ptr<const Transform> transform) : transform(std::move(transform)) {}

private:
    std::shared_ptr<const Transform> transform;
};

// The conversion from pixels in photo_profile to screen_profile; nothing when
// photo_profile cannot be used for them (damaged, for another colour space,
// a kind of profile that describes no device). A screen profile that cannot
// be used counts as sRGB; so does an empty one.
std::optional<ColourConversion> colour_conversion(const QByteArray &photo_profile, StoredLayout layout,
                                                  const QByteArray &screen_profile);
