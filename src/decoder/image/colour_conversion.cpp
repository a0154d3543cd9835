#include "decoder/image/colour_conversion.h"

#include <algorithm>
#include <lcms2.h>

namespace {

// Relative colorimetric: every colour the screen can show comes out as the
// photo's numbers say, and the rest are clipped to the nearest it can. For
// the matrix profiles that cameras, phones and editors write, perceptual is
// the very same; for CMYK, perceptual takes a table made for squeezing wide
// colours into print, which shifts colours that need no squeezing (a blue
// of the standard CMYK profile by ΔE 10), where relative colorimetric shows
// them within ΔE 1 to 2 of what they were before printing.
constexpr cmsUInt32Number RENDERING_INTENT = INTENT_RELATIVE_COLORIMETRIC;

// Our own context, so that a damaged profile's complaints go nowhere: the
// photo is then shown as stored, which is all the user needs to see of it.
cmsContext context()
{
    static const cmsContext ours = [] {
        cmsContext created = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(created, [](cmsContext, cmsUInt32Number, const char *) {});
        return created;
    }();
    return ours;
}

struct CloseProfile {
    void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, CloseProfile>;

Profile open_profile(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return nullptr;
    return Profile(cmsOpenProfileFromMemTHR(context(), bytes.constData(), cmsUInt32Number(bytes.size())));
}

// Whether a profile describes how a device shows or takes colours, as
// opposed to a link between two of them, an abstract effect or a list of
// named colours, none of which can stand at either end of a conversion.
bool describes_a_device(cmsHPROFILE profile)
{
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    return kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass
           || kind == cmsSigColorSpaceClass;
}

cmsColorSpaceSignature colour_space_of(StoredLayout layout)
{
    switch (layout) {
    case StoredLayout::Grey8:
    case StoredLayout::Grey16:
        return cmsSigGrayData;
    case StoredLayout::Rgb8:
    case StoredLayout::Rgb16:
        return cmsSigRgbData;
    case StoredLayout::Cmyk8:
        break;
    }
    return cmsSigCmykData;
}

cmsUInt32Number pixel_type(StoredLayout layout)
{
    switch (layout) {
    case StoredLayout::Grey8:
        return TYPE_GRAY_8;
    case StoredLayout::Grey16:
        return TYPE_GRAY_16;
    case StoredLayout::Rgb8:
        return TYPE_RGB_8;
    case StoredLayout::Rgb16:
        return TYPE_RGB_16;
    case StoredLayout::Cmyk8:
        break;
    }
    return TYPE_CMYK_8;
}

// The screen's profile, or sRGB where the one given cannot be shown to.
Profile screen(const QByteArray &bytes)
{
    Profile given = open_profile(bytes);
    if (given.get() && cmsGetColorSpace(given.get()) == cmsSigRgbData && describes_a_device(given.get())
        && cmsIsIntentSupported(given.get(), RENDERING_INTENT, LCMS_USED_AS_OUTPUT))
        return given;
    return Profile(cmsCreate_sRGBProfileTHR(context()));
}

// The last conversion made: photos from one camera share their profile, and
// building a transform for a CMYK table profile takes longer than using it.
struct Cached {
    QByteArray photo_profile;
    StoredLayout layout;
    QByteArray screen_profile;
    std::shared_ptr<const ColourConversion::Transform> transform;
};

} // namespace

struct ColourConversion::Transform {
    cmsHTRANSFORM handle;
    explicit Transform(cmsHTRANSFORM made) : handle(made) {}
    Transform(const Transform &) = delete;
    Transform &operator=(const Transform &) = delete;
    ~Transform() { cmsDeleteTransform(handle); }
};

void ColourConversion::apply(const void *stored, uchar *rgb, qsizetype count) const
{
    // lcms counts pixels in 32 bits; a shown photo is far below that, but go in parts all the same.
    constexpr qsizetype PART = qsizetype(1) << 30;
    const int stored_bytes = int(T_BYTES(cmsGetTransformInputFormat(transform->handle))
                                 * T_CHANNELS(cmsGetTransformInputFormat(transform->handle)));
    for (qsizetype done = 0; done < count; done += PART) {
        const qsizetype part = std::min(PART, count - done);
        cmsDoTransform(transform->handle, static_cast<const uchar *>(stored) + done * stored_bytes, rgb + done * 3,
                       cmsUInt32Number(part));
    }
}

std::optional<ColourConversion> colour_conversion(const QByteArray &photo_profile, StoredLayout layout,
                                                  const QByteArray &screen_profile)
{
    static std::optional<Cached> cached;
    if (cached && cached->layout == layout && cached->photo_profile == photo_profile
        && cached->screen_profile == screen_profile)
        return ColourConversion(cached->transform);

    Profile photo = open_profile(photo_profile);
    if (!photo.get() || cmsGetColorSpace(photo.get()) != colour_space_of(layout) || !describes_a_device(photo.get()))
        return std::nullopt;
    Profile shown = screen(screen_profile);
    if (!shown.get())
        return std::nullopt;
    cmsHTRANSFORM made = cmsCreateTransformTHR(context(), photo.get(), pixel_type(layout), shown.get(), TYPE_RGB_8,
                                               RENDERING_INTENT, 0);
    if (!made)
        return std::nullopt;
    auto transform = std::make_shared<const ColourConversion::Transform>(made);
    cached = Cached{photo_profile, layout, screen_profile, transform};
    return ColourConversion(transform);
}
