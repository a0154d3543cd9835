// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/image/decode_error.h"
#include "decoder/loaders/photo_loader.h"
#include "decoder/loaders/photo_reads.h"
#include "decoder/loaders/png_checksums.h"
#include "decoder/loaders/png_reader.h"
#include "decoder/image/resizing.h"
#include "decoder/image/scaling_plan.h"
#include "decoder/image/screen_colours.h"
#include "decoder/loaders/vips_loading.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

using vips::VImage;
using vips::VSource;

namespace {

// What our own reader leaves, through libvips.
VImage png_through_vips(VSource source, QSize box, ScaleMode mode, const QByteArray &screen_profile)
{
    const StoredPhoto stored = stored_photo(VImage::pngload_source(source, sequential_load()), box);
    return shown_photo(stored, stored.header, mode, screen_profile);
}

// The Lanczos pass over an image whose rows are still being read, run on the
// rows read so far while the rest are inflated on the other core, so that
// little of it is left once the last row is in.
class ScaledAsRowsCome
{
public:
    ScaledAsRowsCome(QSizeF extent, QSize out) : extent(extent), out(out) {}

    // Scales the output rows whose every source row is among the first rows
    // of so_far, which is the same image at every call.
    void advance(const VImage &so_far, int rows)
    {
        if (!scaled) {
            scaled = resize_to(so_far, extent, out);
            if (scaled->width() != out.width() || scaled->height() != out.height())
                throw DecodeError{QStringLiteral("unexpected scaled size")};
            row_bytes = VIPS_IMAGE_SIZEOF_LINE(scaled->get_image());
            pixels.reset(static_cast<uchar *>(std::malloc(row_bytes * size_t(out.height()))));
            if (!pixels)
                throw std::bad_alloc();
        }
        // Lanczos-3 reads three output rows' worth of source rows either side
        // of a row; a few more are left for libvips's rounding.
        const double step = extent.height() / out.height();
        const int ready = std::min(out.height(), int(std::floor((rows - 8) / step - 4)));
        scale_rows(ready);
    }

    // The scaled image, once all the rows of whole (whose pixels so_far
    // showed) are in.
    VImage finish(const VImage &whole)
    {
        if (!scaled)
            return resize_to(whole, extent, out);
        scale_rows(out.height());
        VImage image = VImage::new_from_memory_steal(pixels.release(), row_bytes * size_t(out.height()), out.width(),
                                                     out.height(), scaled->bands(), scaled->format());
        scaled.reset();
        return image.copy(VImage::option()->set("interpretation", whole.interpretation()));
    }

private:
    void scale_rows(int until)
    {
        if (until <= done)
            return;
        vips::VRegion region = scaled->region();
        region.prepare(0, done, out.width(), until - done);
        for (int y = done; y < until; ++y)
            std::memcpy(pixels.get() + size_t(y) * row_bytes, region.addr(0, y), row_bytes);
        done = until;
    }

    const QSizeF extent;
    const QSize out;
    std::optional<VImage> scaled; // over the rows being read
    std::unique_ptr<uchar, decltype(&std::free)> pixels{nullptr, std::free};
    size_t row_bytes = 0;
    int done = 0; // output rows scaled
};

// A PNG that PngRows reads: shrunk as its rows come, then scaled and its
// colours converted as libvips's loader's would be. Nothing for a PNG that
// loader must read.
std::optional<VImage> load_streamed_png(int fd, QSize box, ScaleMode mode, const QByteArray &screen_profile)
{
    std::optional<PngRows> png = PngRows::open(fd);
    if (!png)
        return std::nullopt;
    const QSize photo = png->size();
    check_pixel_count(photo.width(), photo.height());
    const BoxPlan plan = box_plan(photo, box, mode);
    // Unshrunk, the rows are held whole for the Lanczos pass, which libvips's
    // loader streams them into: that takes less memory, and less time unless
    // the rows are inflated apart from their unfiltering.
    if (plan.shrink == 1 && !png->inflated_apart())
        return std::nullopt;
    ScaledAsRowsCome scaling(plan.extent(), plan.output);
    const std::optional<VImage> shrunk =
        png->shrunk(plan.area, plan.shrink, [&](const VImage &so_far, int rows) { scaling.advance(so_far, rows); });
    if (!shrunk)
        return std::nullopt;
    const VImage shown = scaling.finish(*shrunk);
    if (std::optional<ColourConversion> colours = conversion_for(png->profile(), png->layout(), screen_profile))
        return in_screen_colours(shown, *colours);
    return to_rgb8(shown);
}

// A PNG takes one of three routes. Our own reader (png_reader.h) takes the
// PNGs nearly every program writes, its rows inflated on a thread of their
// own or, for fewer than 8 bits a sample, by libspng in turn; libvips's
// loader takes the rest, and any our reader fails on, so that it judges a
// damaged PNG, and names what is wrong, as before.
class PngLoader : public PhotoLoader
{
public:
    QString own_failure() override
    {
        checksums.finish_chunk(fd);
        return checksums.failed() ? QStringLiteral("PNG data fails its checksum") : QString();
    }

    VImage load(const PhotoRequest &request) override
    {
        if (std::optional<VImage> streamed =
                load_streamed_png(request.fd, request.box, request.mode, request.screen_profile))
            return *streamed;
        // The checksums walked as libvips reads; kept by the loader, as the
        // pixels are read after load() returns.
        fd = request.fd;
        const VSource source = photo_source(request.fd, [this](qint64 at, const uchar *bytes, size_t length) {
            checksums.read(at, bytes, length);
            return !checksums.failed();
        });
        return png_through_vips(source, request.box, request.mode, request.screen_profile);
    }

private:
    int fd = -1;
    PngChecksums checksums;
};

} // namespace

std::unique_ptr<PhotoLoader> png_loader()
{
    return std::make_unique<PngLoader>();
}
