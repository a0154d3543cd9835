// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "slideshow/photo_decoder.h"
#include "slideshow/scaling.h"

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vips::VImage;
using vips::VSource;

namespace {

// Shrink-on-load and block averaging stop while this much of the target size
// is still left for the Lanczos pass to work from.
constexpr double LANCZOS_MARGIN = 2.0;

struct DecodeError {
    QString text;
};

// An open file, closed when the render ends.
struct FileHandle {
    int fd = -1;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString system_error(int code)
{
    return QStringLiteral("[Errno %1] %2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code)));
}

QString vips_error_text(const char *what, const QByteArray &format)
{
    QString text = QString::fromUtf8(what).trimmed();
    text.replace(QLatin1Char('\n'), QLatin1String("; "));
    vips_error_clear();
    // Some decoders only warn before giving up; still say what was wrong.
    return text.isEmpty() ? QStringLiteral("damaged or unreadable %1 data").arg(QString::fromLatin1(format.toUpper()))
                          : text;
}

void check_pixel_count(qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        throw DecodeError{QStringLiteral("image has no pixels")};
    if (width * height > MAX_PHOTO_PIXELS)
        throw DecodeError{QStringLiteral("image too large: %1 x %2 pixels (limit %3 megapixels)")
                              .arg(width)
                              .arg(height)
                              .arg(MAX_PHOTO_PIXELS / 1'000'000)};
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

// The largest power-of-two JPEG shrink that leaves the margin for Lanczos.
int jpeg_shrink(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    int shrink = 1;
    for (int s : {2, 4, 8}) {
        if (region.width() / double(s) >= out.width() * LANCZOS_MARGIN
            && region.height() / double(s) >= out.height() * LANCZOS_MARGIN)
            shrink = s;
    }
    return shrink;
}

// WebP decodes straight to a smaller size; keep the same margin.
double webp_scale(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    double scale = std::max(out.width() * LANCZOS_MARGIN / region.width(),
                            out.height() * LANCZOS_MARGIN / region.height());
    return std::min(1.0, scale);
}

VImage to_rgb8(VImage image)
{
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    // Alpha is dropped, not blended: transparent parts show their stored colour.
    if (image.bands() > 3)
        image = image.extract_band(0, VImage::option()->set("n", 3));
    else if (image.bands() < 3)
        image = image.bandjoin({image, image}).extract_band(0, VImage::option()->set("n", 3));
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

// Scales an RGB image whose original (pre-shrink) size was photo.
VImage scale_to_box(VImage image, QSize photo, QSize box, ScaleMode mode)
{
    QSize current(image.width(), image.height());
    QSize out;
    if (mode == ScaleMode::Fill) {
        QRect crop = fill_crop(current, box);
        if (crop.size() != current)
            image = image.extract_area(crop.x(), crop.y(), crop.width(), crop.height());
        out = box;
    } else {
        out = fit_size(photo, box);
    }
    if (QSize(image.width(), image.height()) == out)
        return image;
    double hscale = double(out.width()) / image.width();
    double vscale = double(out.height()) / image.height();
    image = image.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
    return exact_size(image, out.width(), out.height());
}

VImage load_with_vips(const QByteArray &format, int fd, QSize box, ScaleMode mode)
{
    VSource source = VSource::new_from_descriptor(fd);
    auto options = [] {
        return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
    };
    if (format == "jpeg") {
        VImage header = VImage::jpegload_source(source, options());
        QSize photo(header.width(), header.height());
        check_pixel_count(photo.width(), photo.height());
        int shrink = jpeg_shrink(photo, box, mode);
        VImage image = shrink == 1 ? header : VImage::jpegload_source(source, options()->set("shrink", shrink));
        return scale_to_box(to_rgb8(image), photo, box, mode);
    }
    if (format == "webp") {
        VImage header = VImage::webpload_source(source, options());
        QSize photo(header.width(), header.height());
        check_pixel_count(photo.width(), photo.height());
        double scale = webp_scale(photo, box, mode);
        VImage image = scale >= 1.0 ? header : VImage::webpload_source(source, options()->set("scale", scale));
        return scale_to_box(to_rgb8(image), photo, box, mode);
    }
    VImage image = VImage::pngload_source(source, options());
    QSize photo(image.width(), image.height());
    check_pixel_count(photo.width(), photo.height());
    return scale_to_box(to_rgb8(image), photo, box, mode);
}

// BMP is read by Qt's own BMP reader, asked for by name, then scaled by libvips.
VImage load_bmp(int fd, QSize box, ScaleMode mode, QImage &keep_alive)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw DecodeError{file.errorString()};
    QImageReader reader(&file, "bmp");
    QSize declared = reader.size();
    if (declared.isValid())
        check_pixel_count(declared.width(), declared.height());
    QImage decoded = reader.read();
    if (decoded.isNull())
        throw DecodeError{QStringLiteral("cannot decode BMP: ") + reader.errorString()};
    QImage rgb = decoded.convertToFormat(QImage::Format_RGB888);
    VImage image;
    if (rgb.bytesPerLine() == qsizetype(rgb.width()) * 3) {
        keep_alive = rgb;
        image = VImage::new_from_memory(const_cast<uchar *>(keep_alive.constBits()), keep_alive.sizeInBytes(),
                                        rgb.width(), rgb.height(), 3, VIPS_FORMAT_UCHAR);
    } else {
        // Qt pads rows to four bytes; libvips wants them packed.
        QByteArray packed;
        packed.reserve(qsizetype(rgb.width()) * 3 * rgb.height());
        for (int y = 0; y < rgb.height(); ++y)
            packed.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
        VipsImage *copy = vips_image_new_from_memory_copy(packed.constData(), size_t(packed.size()), rgb.width(),
                                                          rgb.height(), 3, VIPS_FORMAT_UCHAR);
        if (!copy)
            throw vips::VError();
        image = VImage(copy, vips::STEAL);
    }
    image = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return scale_to_box(image, QSize(image.width(), image.height()), box, mode);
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

void init_photo_decoder(const char *argv0)
{
    if (VIPS_INIT(argv0) != 0)
        return;
    // A cached result would hand back a stale photo after the file changed on disk.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // Only the four loaders we ask for by name may ever run.
    vips_block_untrusted_set(TRUE);
    // A damaged photo is reported once, on its own line; the decoders' own
    // warnings about it would only repeat that on standard error.
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
}

RenderedPhoto render_photo(const QByteArray &path, QSize box, ScaleMode mode)
{
    RenderedPhoto result;
    QByteArray format;
    try {
        if (box.width() < 1 || box.height() < 1)
            throw DecodeError{QStringLiteral("empty target box")};
        FileHandle file;
        file.fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (file.fd < 0)
            throw DecodeError{system_error(errno)};
        struct stat info {};
        if (::fstat(file.fd, &info) != 0)
            throw DecodeError{system_error(errno)};
        if (S_ISDIR(info.st_mode))
            throw DecodeError{system_error(EISDIR)};
        if (!S_ISREG(info.st_mode))
            throw DecodeError{QStringLiteral("not a regular file")};
        char head[16] = {};
        ssize_t got = ::pread(file.fd, head, sizeof head, 0);
        if (got < 0)
            throw DecodeError{system_error(errno)};
        format = sniff_photo_format(QByteArray(head, int(got)));
        if (format.isEmpty())
            throw DecodeError{QStringLiteral("not a JPEG, PNG, BMP or WebP picture")};

        QImage bmp_pixels;
        VImage image = format == "bmp" ? load_bmp(file.fd, box, mode, bmp_pixels)
                                       : load_with_vips(format, file.fd, box, mode);
        size_t size = 0;
        void *pixels = image.write_to_memory(&size);
        if (size != size_t(image.width()) * image.height() * 3) {
            g_free(pixels);
            throw DecodeError{QStringLiteral("unexpected pixel layout")};
        }
        result.image = QImage(static_cast<uchar *>(pixels), image.width(), image.height(), image.width() * 3,
                              QImage::Format_RGB888, g_free, pixels);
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
