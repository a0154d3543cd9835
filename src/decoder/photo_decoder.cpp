// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/bmp_reader.h"
#include "decoder/colour_conversion.h"
#include "decoder/decode_error.h"
#include "decoder/jpeg_reader.h"
#include "decoder/png_reader.h"
#include "decoder/photo_decoder.h"
#include "decoder/photo_geometry.h"
#include "decoder/photo_reads.h"
#include "decoder/sample_pictures.h"
#include "contract/system_error.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using vips::VImage;
using vips::VSource;

namespace {

// JPEG shrink-on-load stops while this much of the output size is left for
// the Lanczos pass. The JPEG decoder shrinks in the frequency domain, which
// already filters well; only with barely more than the output size left does
// the photo fall clearly short of Lanczos over the whole of it, while a wider
// margin makes a fill decode at twice the size. The figures are in
// bench/README.md.
constexpr double JPEG_MARGIN = 1.25;

// WebP scale-on-load keeps twice the output size: libwebp's own rescaler
// filters more crudely than the JPEG decoder, and decoding to a smaller size
// saves little time, as every pixel is decoded all the same (bench/README.md).
constexpr double WEBP_MARGIN = 2.0;

FileStamp stamp_of(const struct stat &info)
{
    return {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}


// libjpeg's warnings after which it decodes the rest of the photo: it skipped
// stray bytes, resynchronised at the next restart marker, or filled in a block
// it could not read, as every viewer does. With fail_on=error libvips's JPEG
// loader goes on after them too, but writes each into its error buffer, where
// real failures go. libjpeg's "Premature end of JPEG file" stays out on
// purpose: a photo still being copied, or a download cut short, would show
// grey where its end is missing, and shows whole once it is there. libvips
// already ends the read of our file there with an error, "Premature end of
// input file"; leaving the warning out keeps it a failure either way.
constexpr QLatin1String RECOVERED_JPEG_WARNINGS[] = {
    QLatin1String("VipsJpeg: Corrupt JPEG data: "), // stray bytes, a bad code or restart marker, a bad ICC marker
    QLatin1String("VipsJpeg: Invalid SOS parameters for sequential JPEG"),
    QLatin1String("VipsJpeg: Inconsistent progression sequence for component "),
    QLatin1String("VipsJpeg: Unknown Adobe color transform code "),
    QLatin1String("VipsJpeg: Warning: unknown JFIF revision number "),
};

QStringList lines_of(const char *text)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n')))
        if (QString trimmed = line.trimmed(); !trimmed.isEmpty())
            lines.append(trimmed);
    return lines;
}

// The lines of libvips's error text that tell of a failure: all but the
// warnings a decoder read past.
QStringList failures_in(const QStringList &lines)
{
    QStringList failures;
    for (const QString &line : lines) {
        if (std::none_of(std::begin(RECOVERED_JPEG_WARNINGS), std::end(RECOVERED_JPEG_WARNINGS),
                         [&](QLatin1String warning) { return line.startsWith(warning); }))
            failures.append(line);
    }
    return failures;
}

QString vips_error_text(const char *what, const QByteArray &format)
{
    const QStringList lines = lines_of(what);
    const QStringList failures = failures_in(lines);
    vips_error_clear();
    // The failure, not the warnings read past before it. Only warnings are
    // left when libvips stopped libjpeg after a hundred of them: its failure's
    // text is the last one's.
    const QString text = (failures.isEmpty() ? lines : failures).join(QLatin1String("; "));
    // Some decoders only warn before giving up; still say what was wrong.
    return text.isEmpty() ? QStringLiteral("damaged or unreadable %1 data").arg(QString::fromLatin1(format.toUpper()))
                          : text;
}

// The part of the source, in its own pixels, that ends up in the output.
QSize needed_region(QSize photo, QSize box, ScaleMode mode)
{
    return mode == ScaleMode::Fill ? fill_crop(photo, box).size() : photo;
}

// The output size for a photo of the given size.
QSize output_size(QSize photo, QSize box, ScaleMode mode)
{
    return mode == ScaleMode::Fill ? box : fit_size(photo, box);
}

// The largest power-of-two JPEG shrink that leaves JPEG_MARGIN for Lanczos.
int jpeg_shrink(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    int shrink = 1;
    for (int s : {2, 4, 8}) {
        if (region.width() / double(s) >= out.width() * JPEG_MARGIN
            && region.height() / double(s) >= out.height() * JPEG_MARGIN)
            shrink = s;
    }
    return shrink;
}

// WebP decodes straight to a smaller size, keeping WEBP_MARGIN.
double webp_scale(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    double scale = std::max(out.width() * WEBP_MARGIN / region.width(),
                            out.height() * WEBP_MARGIN / region.height());
    return std::min(1.0, scale);
}

// Box-averaging by a whole factor, down to twice the output size as libvips's
// resize would do before its Lanczos pass; 1 when there is no room for it.
int box_factor(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    return std::max(1, int(std::min(region.width() / (out.width() * 2.0), region.height() / (out.height() * 2.0))));
}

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

bool is_cmyk(const VImage &image)
{
    return image.interpretation() == VIPS_INTERPRETATION_CMYK && image.bands() >= 4;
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

// through_warnings, when not -1, is the descriptor source reads: a JPEG's
// pixels then come from our own reader of it, which reads on after as many
// warnings as libjpeg gives.
VImage load_with_vips(const QByteArray &format, VSource source, QSize box, ScaleMode mode,
                      const QByteArray &screen_profile, int through_warnings = -1)
{
    // Errors fail the read, and so does a file that ends early; libjpeg's
    // warnings do not, as it decodes on after them. Their text still lands
    // in the error buffer: see RECOVERED_JPEG_WARNINGS.
    auto options = [] {
        return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
    };
    VImage header = format == "jpeg"   ? VImage::jpegload_source(source, options())
                    : format == "webp" ? VImage::webpload_source(source, options())
                                       : VImage::pngload_source(source, options());
    const int orientation = orientation_of(header);
    // A photo stored on its side is scaled as stored, into the box turned the
    // same way, and turned upright last, when it is small. Every size rule is
    // the same with both sides swapped, so the fit size, the fill crop and
    // its centring, and the shrink on load come out as for the upright photo
    // in the upright box.
    const QSize photo(header.width(), header.height());
    const QSize upright_photo = lies_on_side(orientation) ? photo.transposed() : photo;
    check_pixel_count(upright_photo.width(), upright_photo.height());
    const QSize stored_box = lies_on_side(orientation) ? box.transposed() : box;
    VImage image = header;
    if (format == "jpeg" && through_warnings >= 0) {
        JpegPixels own = read_jpeg_through_warnings(through_warnings, jpeg_shrink(photo, stored_box, mode));
        if (!own.image)
            throw DecodeError{own.error};
        image = *own.image;
    } else if (format == "jpeg") {
        if (int shrink = jpeg_shrink(photo, stored_box, mode); shrink > 1)
            image = VImage::jpegload_source(source, options()->set("shrink", shrink));
    } else if (format == "webp") {
        if (double scale = webp_scale(photo, stored_box, mode); scale < 1.0)
            image = VImage::webpload_source(source, options()->set("scale", scale));
    }
    const std::optional<ColourConversion> colours =
        conversion_for(embedded_profile(header), stored_layout(header), screen_profile);
    if (!colours)
        return upright(scale_to_box(to_rgb8(image), photo, stored_box, mode), orientation);
    // Colours are converted at the size shown, a few hundred thousand pixels
    // instead of millions. Scaling the stored values first differs from
    // scaling converted ones only along sharp edges between colours, by less
    // than a level in a smooth photo.
    VImage shown = upright(scale_to_box(without_alpha(image), photo, stored_box, mode), orientation);
    return in_screen_colours(shown, *colours);
}

// An uncompressed 16, 24 or 32-bit BMP is shrunk while it is read, like a
// JPEG. Any other BMP is read whole by Qt's own BMP reader, then scaled by libvips.
VImage load_bmp(int fd, qint64 file_size, QSize box, ScaleMode mode, BmpPixels &keep_alive)
{
    if (std::optional<BmpRows> rows = plain_bmp_rows(fd, file_size)) {
        // Only the part the output shows is read: a fill crop is cut in the
        // photo's own pixels, before shrinking.
        QSize photo(rows->width, rows->height);
        keep_alive.rows = *rows;
        keep_alive.rows.area = mode == ScaleMode::Fill ? centred_crop(photo, box) : QRect(QPoint(), photo);
        keep_alive.rows.shrink = box_factor(photo, box, mode);
        VImage image = plain_bmp_image(keep_alive.rows);
        return resize_to(image, QSizeF(keep_alive.rows.area.size()) / keep_alive.rows.shrink,
                         output_size(photo, box, mode));
    }
    VImage image = qt_bmp_image(fd, keep_alive);
    QSize photo(image.width(), image.height());
    // libvips's resize box-averages a photo held in memory far more slowly
    // than one it streams, so that part is asked for on its own.
    int factor = box_factor(photo, box, mode);
    if (factor > 1)
        image = image.shrink(factor, factor, VImage::option()->set("ceil", true));
    return scale_to_box(image, photo, box, mode);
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
    // Only the part the output shows is kept: a fill crop is cut in the
    // photo's own pixels, before shrinking.
    const QRect area = mode == ScaleMode::Fill ? centred_crop(photo, box) : QRect(QPoint(), photo);
    const int shrink = box_factor(photo, box, mode);
    // Unshrunk, the rows are held whole for the Lanczos pass, which libvips's
    // loader streams them into: that takes less memory, and less time unless
    // the rows are inflated apart from their unfiltering.
    if (shrink == 1 && !png->inflated_apart())
        return std::nullopt;
    ScaledAsRowsCome scaling(QSizeF(area.size()) / shrink, output_size(photo, box, mode));
    const std::optional<VImage> shrunk =
        png->shrunk(area, shrink, [&](const VImage &so_far, int rows) { scaling.advance(so_far, rows); });
    if (!shrunk)
        return std::nullopt;
    const VImage shown = scaling.finish(*shrunk);
    if (std::optional<ColourConversion> colours = conversion_for(png->profile(), png->layout(), screen_profile))
        return in_screen_colours(shown, *colours);
    return to_rgb8(shown);
}

VImage load_png(int fd, QSize box, ScaleMode mode, const QByteArray &screen_profile)
{
    if (std::optional<VImage> streamed = load_streamed_png(fd, box, mode, screen_profile))
        return *streamed;
    // What the reader failed on is libvips's loader's to judge, and to name.
    return load_with_vips("png", photo_source(fd), box, mode, screen_profile);
}

} // namespace

QByteArray sniff_photo_format(const QByteArray &head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return "png";
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    if (head.startsWith("BM"))
        return "bmp";
    return {};
}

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

void warm_worker()
{
    // Decoded as a photo is, to a box smaller than the picture so that the
    // scaling runs too.
    const struct {
        const char *format;
        const unsigned char *bytes;
        size_t length;
    } samples[] = {{"jpeg", SAMPLE_JPEG, sizeof SAMPLE_JPEG},
                   {"png", SAMPLE_PNG, sizeof SAMPLE_PNG},
                   {"webp", SAMPLE_WEBP, sizeof SAMPLE_WEBP}};
    for (const auto &sample : samples) {
        try {
            const VImage shown = load_with_vips(sample.format, VSource::new_from_memory(sample.bytes, sample.length),
                                                QSize(24, 24), ScaleMode::Fit, {});
            size_t size = 0;
            g_free(shown.write_to_memory(&size));
        } catch (const vips::VError &) {
            // Only time is lost: the photo itself sets up what this did not.
        }
    }
    vips_error_clear();
}

OpenedPhoto::~OpenedPhoto()
{
    if (fd >= 0)
        ::close(fd);
}

std::unique_ptr<OpenedPhoto> open_photo(const QByteArray &path)
{
    auto photo = std::make_unique<OpenedPhoto>();
    photo->fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (photo->fd < 0) {
        photo->error = errno_text(errno);
        return photo;
    }
    struct stat info {};
    if (::fstat(photo->fd, &info) != 0) {
        photo->error = errno_text(errno);
        return photo;
    }
    photo->stamp = stamp_of(info);
    photo->size = qint64(info.st_size);
    if (S_ISDIR(info.st_mode))
        photo->error = errno_text(EISDIR);
    else if (!S_ISREG(info.st_mode))
        photo->error = QStringLiteral("not a regular file");
    return photo;
}

// The photo's pixels at the size shown, in 8-bit RGB, from its file's start.
// through_warnings: a JPEG's pixels come from our own reader.
static QImage decoded_pixels(const OpenedPhoto &photo, const QByteArray &format, QSize box, ScaleMode mode,
                             const QByteArray &screen_profile, bool through_warnings = false)
{
    // The loaders read from where the descriptor stands.
    if (::lseek(photo.fd, 0, SEEK_SET) != 0)
        throw DecodeError{errno_text(errno)};

    BmpPixels bmp_pixels;
    VImage image = format == "bmp"   ? load_bmp(photo.fd, photo.size, box, mode, bmp_pixels)
                   : format == "png" ? load_png(photo.fd, box, mode, screen_profile)
                                     : load_with_vips(format, photo_source(photo.fd), box, mode, screen_profile,
                                                      through_warnings ? photo.fd : -1);
    size_t size = 0;
    void *pixels = image.write_to_memory(&size);
    // libvips can lose a decoder's failure on the way back from its worker
    // threads and hand back rows that were never decoded; its error text is
    // still set. The text of warnings that the decoder read past is there
    // too, and fails nothing. (Were the failure of a JPEG stopped after a
    // hundred warnings lost, only warnings would be left, and it would pass.)
    if (!failures_in(lines_of(vips_error_buffer())).isEmpty()) {
        g_free(pixels);
        throw vips::VError();
    }
    if (size != size_t(image.width()) * image.height() * 3) {
        g_free(pixels);
        throw DecodeError{QStringLiteral("unexpected pixel layout")};
    }
    return QImage(static_cast<uchar *>(pixels), image.width(), image.height(), image.width() * 3,
                  QImage::Format_RGB888, g_free, pixels);
}

RenderedPhoto render_opened(const OpenedPhoto &photo, QSize box, ScaleMode mode, const QByteArray &screen_profile)
{
    RenderedPhoto result;
    result.stamp = photo.stamp;
    QByteArray format;
    vips_error_clear(); // nothing left over from an earlier photo may be blamed on this one
    try {
        if (!photo.error.isEmpty())
            throw DecodeError{photo.error};
        if (box.width() < 1 || box.height() < 1)
            throw DecodeError{QStringLiteral("empty target box")};
        char head[16] = {};
        ssize_t got = read_photo_at(photo.fd, head, sizeof head, 0);
        if (got < 0)
            throw DecodeError{errno_text(errno)};
        format = sniff_photo_format(QByteArray(head, int(got)));
        if (format.isEmpty())
            throw DecodeError{QStringLiteral("not a JPEG, PNG, BMP or WebP picture")};
        try {
            result.image = decoded_pixels(photo, format, box, mode, screen_profile);
        } catch (const vips::VError &e) {
            // libvips gives a JPEG up after a hundred warnings, though libjpeg
            // read on after each: then only the warnings are left in its text.
            if (format != "jpeg" || !failures_in(lines_of(e.what())).isEmpty())
                throw;
            const QString refused = vips_error_text(e.what(), format);
            // Read through the warnings, a JPEG that fails still fails for
            // what libjpeg met after them (a file cut short), or else as
            // libvips said.
            try {
                result.image = decoded_pixels(photo, format, box, mode, screen_profile, true);
            } catch (const DecodeError &own) {
                throw DecodeError{own.text.isEmpty() ? refused : own.text};
            } catch (const std::exception &) {
                throw DecodeError{refused};
            }
        }
    } catch (const DecodeError &e) {
        result.error = e.text;
    } catch (const vips::VError &e) {
        result.error = vips_error_text(e.what(), format);
    } catch (const std::exception &e) {
        result.error = QString::fromLocal8Bit(e.what());
    }
    if (!result.error.isEmpty())
        result.image = QImage();
    return result;
}

RenderedPhoto render_photo(const QByteArray &path, QSize box, ScaleMode mode, const QByteArray &screen_profile)
{
    const std::unique_ptr<OpenedPhoto> photo = open_photo(path);
    return render_opened(*photo, box, mode, screen_profile);
}
