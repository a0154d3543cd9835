// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/image/colour_conversion.h"
#include "decoder/image/screen_colours.h"
#include "decoder/loaders/warm_up.h"

#include <QBuffer>
#include <QImageReader>
#include <optional>

using vips::VImage;

QByteArray standard_cmyk_profile()
{
    return standard_cmyk();
}

void init_photo_decoder(const char *argv0)
{
    // libvips loads every module in its library folder as it starts (HEIF,
    // JPEG XL, ImageMagick, OpenSlide, Poppler), with their libraries: we use
    // none of them, and each costs start-up time, memory, and the time of
    // every fork. It looks for that folder under VIPSHOME when it is set:
    // point it where there is none.
    g_setenv("VIPSHOME", "/nonexistent", TRUE);
    if (VIPS_INIT(argv0) != 0)
        return;
    // A cached result would hand back a stale photo after the file changed on disk.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // Only the four loaders we ask for by name may ever run.
    vips_block_untrusted_set(TRUE);
    // One worker thread. JPEG, PNG and WebP decode on a single thread whatever
    // the count, so a second worker gained nothing measurable on two cores;
    // and with two, libvips now and then handed back a PNG with a broken
    // checksum as if whole (counted in bench/README.md). The other core stays
    // free for the window system during the fade.
    vips_concurrency_set(1);
    try {
        VipsBlob *cmyk = VImage::profile_load("cmyk");
        size_t length = 0;
        const void *data = vips_blob_get(cmyk, &length);
        standard_cmyk() = QByteArray(static_cast<const char *>(data), qsizetype(length));
        vips_area_unref(VIPS_AREA(cmyk));
    } catch (const vips::VError &) {
        // A libvips without it leaves profile-less CMYK to its own conversion.
        vips_error_clear();
    }
    // A damaged photo is reported once, on its own line; the decoders' own
    // warnings about it would only repeat that on standard error.
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
}

void warm_photo_decoder()
{
    // The classes of the loaders and operations a decode goes through are
    // built on first use; build them here, once, rather than in every
    // worker. Making an operation runs nothing, so no thread starts.
    for (const char *name : {"jpegload_source", "pngload_source", "webpload_source", "resize", "reduceh", "reducev",
                             "shrinkh", "shrinkv", "shrink", "extract_area", "embed", "colourspace", "extract_band",
                             "bandjoin", "cast", "copy", "rot", "flip", "sRGB2scRGB", "scRGB2sRGB"})
        if (VipsOperation *operation = vips_operation_new(name))
            g_object_unref(operation);
    vips_error_clear();
    // Qt looks for image plugins the first time it reads a picture: let it
    // look now, while files can still be opened, for the BMP reader.
    QByteArray empty_bmp("BM");
    QBuffer buffer(&empty_bmp);
    buffer.open(QIODevice::ReadOnly);
    QImageReader(&buffer, "bmp").canRead();
}

void warm_colour_conversion()
{
    if (std::optional<ColourConversion> warm = colour_conversion(standard_cmyk(), StoredLayout::Cmyk8, {})) {
        const uchar ink[4] = {};
        uchar rgb[3];
        warm->apply(ink, rgb, 1);
    }
}
