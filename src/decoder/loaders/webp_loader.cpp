/*
 * Loads a WebP photo through libvips: a first load gives header and size, and a second, scaled one
 * replaces it only when the output is small enough.
 */
#include "decoder/loaders/photo_loader.h"
#include "decoder/loaders/photo_reads.h"
#include "decoder/image/scaling_plan.h"
#include "decoder/loaders/vips_loading.h"

using vips::VImage;
using vips::VSource;

namespace {

VImage webp_through_vips(VSource source, QSize box, ScaleMode mode, const QByteArray &screen_profile)
{
    const StoredPhoto stored = stored_photo(VImage::webpload_source(source, sequential_load()), box);
    VImage image = stored.header;
    // A 4000x3000 photo fitted to 1000x750 gives 0.5: it decodes to 2000x1500, and the resize
    // halves that.
    if (double scale = webp_scale(stored.photo, stored.box, mode); scale < 1.0)
        image = VImage::webpload_source(source, sequential_load()->set("scale", scale));
    // The size passed on is the unshrunk one, so rounding in the scaled load cannot change the
    // output size.
    return shown_photo(stored, image, mode, screen_profile);
}

class WebpLoader : public PhotoLoader
{
public:
    VImage load(const PhotoRequest &request) override
    {
        return webp_through_vips(photo_source(request.fd), request.box, request.mode, request.screen_profile);
    }
};

} // namespace

std::unique_ptr<PhotoLoader> webp_loader()
{
    return std::make_unique<WebpLoader>();
}
