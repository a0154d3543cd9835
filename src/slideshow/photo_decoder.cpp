// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "slideshow/photo_decoder.h"
#include "slideshow/scaling.h"

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vips::VImage;
using vips::VSource;

namespace {

// JPEG shrink-on-load stops while this much of the output size is left for
// the Lanczos pass. The JPEG decoder shrinks in the frequency domain, which
// already filters well: against Lanczos over the whole photo, a 24 MP camera
// JPEG stays above 44 dB with 1.25x left and falls to about 39 dB only when
// barely more than the output size is left (1.03x). Keeping 2x instead costs
// a fill of that photo a 1/2 decode instead of 1/4, about a fifth more time.
constexpr double JPEG_MARGIN = 1.25;

// WebP scale-on-load keeps twice the output size: libwebp's own rescaler
// filters more crudely than the JPEG decoder (a 24 MP photo decoded to 1.25x
// comes out near 38 dB), and decoding to a smaller size saves little time,
// as every pixel is decoded all the same.
constexpr double WEBP_MARGIN = 2.0;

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

FileStamp stamp_of(const struct stat &info)
{
    return {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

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
    if (width > MAX_PHOTO_SIDE || height > MAX_PHOTO_SIDE)
        throw DecodeError{QStringLiteral("image too large: %1 x %2 pixels (limit %3 pixels a side)")
                              .arg(width)
                              .arg(height)
                              .arg(MAX_PHOTO_SIDE)};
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

// fill_crop's part, its cut side changed by a pixel where needed so that
// equal margins are cut on both ends. Half a pixel off centre moves every
// edge of the photo, while a pixel more or less of width changes the scale by
// a fraction of a percent: the first costs far more fidelity than the second.
QRect centred_crop(QSize image, QSize box)
{
    QRect crop = fill_crop(image, box);
    auto centred = [](int whole, int part, double exact) {
        if ((whole - part) % 2 == 0)
            return part;
        if (part + 1 <= whole && (part - 1 < 1 || part + 1 - exact <= exact - (part - 1)))
            return part + 1;
        return part - 1;
    };
    if (crop.width() < image.width()) {
        int w = centred(image.width(), crop.width(), double(image.height()) * box.width() / box.height());
        return {(image.width() - w) / 2, 0, w, image.height()};
    }
    if (crop.height() < image.height()) {
        int h = centred(image.height(), crop.height(), double(image.width()) * box.height() / box.width());
        return {0, (image.height() - h) / 2, image.width(), h};
    }
    return crop;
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

// Box-averaging by a whole factor, down to twice the output size as libvips's
// resize would do before its Lanczos pass; 1 when there is no room for it.
int box_factor(QSize photo, QSize box, ScaleMode mode)
{
    QSize region = needed_region(photo, box, mode);
    QSize out = output_size(photo, box, mode);
    return std::max(1, int(std::min(region.width() / (out.width() * 2.0), region.height() / (out.height() * 2.0))));
}

// Where an uncompressed 24-bit BMP, the kind nearly every program writes,
// keeps its rows in the file; the part of the photo that is read, and the
// factor it is shrunk by as it is read.
struct BmpRows {
    int fd = -1;
    qint64 offset = 0; // of the first stored row
    qint64 stride = 0; // bytes a stored row takes, padded to four
    int width = 0;
    int height = 0;
    bool bottom_up = true; // rows stored from the bottom, as usual
    QRect area;            // in the photo's pixels, top-down
    int shrink = 1;
};

// What a BMP's image reads its pixels from, kept until the render has ended.
struct BmpPixels {
    BmpRows rows;   // a plain 24-bit BMP's rows in the file
    QImage decoded; // Qt's decoded copy of any other kind
};

quint32 little_endian(const uchar *p, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// The row layout of an uncompressed 24-bit BMP whose rows are all in the
// file; nothing for every other kind, which Qt's reader then judges.
std::optional<BmpRows> plain_bmp_rows(int fd, qint64 file_size)
{
    uchar head[54];
    if (::pread(fd, head, sizeof head, 0) != qint64(sizeof head))
        return std::nullopt;
    const qint64 offset = little_endian(head + 10, 4);
    const quint32 info_size = little_endian(head + 14, 4);
    const qint32 width = qint32(little_endian(head + 18, 4));
    const qint32 height = qint32(little_endian(head + 22, 4));
    // The Windows info headers; the OS/2 ones and unknown sizes go to Qt.
    if (info_size != 40 && info_size != 52 && info_size != 56 && info_size != 108 && info_size != 124)
        return std::nullopt;
    if (little_endian(head + 26, 2) != 1 || little_endian(head + 28, 2) != 24 || little_endian(head + 30, 4) != 0)
        return std::nullopt; // not one plane of 24 bits a pixel, uncompressed
    if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min())
        return std::nullopt;
    BmpRows rows;
    rows.fd = fd;
    rows.width = width;
    rows.height = std::abs(height);
    rows.bottom_up = height > 0;
    check_pixel_count(rows.width, rows.height);
    rows.offset = offset;
    rows.stride = (qint64(width) * 3 + 3) / 4 * 4;
    if (offset < 14 + qint64(info_size) || offset + rows.stride * rows.height > file_size)
        return std::nullopt;
    return rows;
}

// The system's error text, "file ended early", or empty when all was read.
QByteArray read_exactly(int fd, uchar *to, size_t bytes, qint64 at)
{
    while (bytes > 0) {
        ssize_t got = ::pread(fd, to, bytes, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::strerror(errno);
        if (got == 0) // the file was cut short after we looked at its size
            return "file ended early";
        to += got;
        bytes -= size_t(got);
        at += got;
    }
    return {};
}

// Output pixels of one row averaged per pass, so that a very wide photo
// needs no buffer of its whole width.
constexpr int BMP_SPAN = 2048;

// Which of the photo's pixels, along one direction, output pixel i of a
// shrink by f averages, and how much each counts. The blocks overhang both
// ends of the area by the same amount, so that the shrunk image is centred
// on the area as libvips's reduce takes it to be: blocks flush with one end
// would shift the photo by up to half a shrunk pixel, which on sharp edges
// costs several dB. An odd overhang puts block edges mid-pixel; such a pixel
// counts half in each block, so weights are in halves of a pixel.
struct Blocks {
    int start; // of the area, in the photo's pixels
    int length;
    int f;
    int count() const { return (length + f - 1) / f; }
    // The block's ends in half pixels from the area's start, within the area.
    int low(int i) const { return std::max(0, 2 * i * f - (count() * f - length)); }
    int high(int i) const { return std::min(2 * length, 2 * (i + 1) * f - (count() * f - length)); }
    int first(int i) const { return start + low(i) / 2; }      // first pixel touched
    int end(int i) const { return start + (high(i) + 1) / 2; } // one past the last
    // How much pixel p (in the photo's pixels) counts in block i: 0, 1 or 2 halves.
    int weight(int i, int p) const
    {
        int from = 2 * (p - start), to = from + 2;
        return std::max(0, std::min(to, high(i)) - std::max(from, low(i)));
    }
};

// One output pixel's columns in a row read from the file: every one counts
// two halves but the two end ones, which count end_weight halves.
struct ColumnBlock {
    int from, to; // indices in the row read
    int end_weight[2];
    quint64 total; // halves, all columns together
};

// libvips asks, from any of its threads, for part of the shrunk area. Read
// the stored rows it covers straight from the file and average each block,
// turning the rows the right way up and blue-green-red into red-green-blue
// on the way.
int read_bmp_rows(VipsRegion *out, void *, void *a, void *, gboolean *)
{
    const auto &bmp = *static_cast<const BmpRows *>(a);
    const Blocks across{bmp.area.x(), bmp.area.width(), bmp.shrink};
    const Blocks down{bmp.area.y(), bmp.area.height(), bmp.shrink};
    const VipsRect &part = out->valid;
    const size_t most = size_t(std::min(part.width, BMP_SPAN));
    std::vector<uchar> stored((most + 1) * bmp.shrink * 3);
    std::vector<quint64> sum(most * 3);
    std::vector<ColumnBlock> columns(most);
    for (int x0 = part.left; x0 < part.left + part.width; x0 += BMP_SPAN) {
        const int span = std::min(BMP_SPAN, part.left + part.width - x0);
        const int first = across.first(x0);
        const size_t bytes = size_t(across.end(x0 + span - 1) - first) * 3;
        for (int x = 0; x < span; ++x) {
            ColumnBlock &c = columns[size_t(x)];
            c.from = across.first(x0 + x) - first;
            c.to = across.end(x0 + x) - first;
            c.end_weight[0] = across.weight(x0 + x, first + c.from);
            c.end_weight[1] = across.weight(x0 + x, first + c.to - 1);
            c.total = quint64(across.high(x0 + x) - across.low(x0 + x));
        }
        for (int y = part.top; y < part.top + part.height; ++y) {
            std::fill(sum.begin(), sum.end(), 0);
            quint64 row_total = 0;
            for (int in_y = down.first(y); in_y < down.end(y); ++in_y) {
                const quint64 row_weight = quint64(down.weight(y, in_y));
                row_total += row_weight;
                const qint64 row = bmp.bottom_up ? bmp.height - 1 - in_y : in_y;
                QByteArray error = read_exactly(bmp.fd, stored.data(), bytes,
                                                bmp.offset + row * bmp.stride + qint64(first) * 3);
                if (!error.isEmpty()) {
                    vips_error("bmp", "cannot read BMP pixels: %s", error.constData());
                    return -1;
                }
                for (int x = 0; x < span; ++x) {
                    const ColumnBlock &c = columns[size_t(x)];
                    quint64 blue = 0, green = 0, red = 0;
                    const uchar *p = stored.data() + size_t(c.from) * 3, *e = stored.data() + size_t(c.to) * 3;
                    for (; p < e; p += 3) {
                        blue += p[0];
                        green += p[1];
                        red += p[2];
                    }
                    blue *= 2;
                    green *= 2;
                    red *= 2;
                    for (int end = 0; end < 2 && (end == 0 || c.to - 1 != c.from); ++end) {
                        p = stored.data() + size_t(end ? c.to - 1 : c.from) * 3;
                        const quint64 less = quint64(2 - c.end_weight[end]);
                        blue -= less * p[0];
                        green -= less * p[1];
                        red -= less * p[2];
                    }
                    quint64 *s = &sum[size_t(x) * 3];
                    s[0] += row_weight * red;
                    s[1] += row_weight * green;
                    s[2] += row_weight * blue;
                }
            }
            auto *q = reinterpret_cast<uchar *>(VIPS_REGION_ADDR(out, x0, y));
            for (int x = 0; x < span; ++x, q += 3) {
                const quint64 n = columns[size_t(x)].total * row_total;
                for (int band = 0; band < 3; ++band)
                    q[band] = uchar((sum[size_t(x) * 3 + band] + n / 2) / n);
            }
        }
    }
    return 0;
}

// A plain 24-bit BMP's area, shrunk by rows.shrink, read from the file part
// by part as scaling asks for it: no copy of the whole photo is ever held.
VImage plain_bmp_image(BmpRows &rows)
{
    VipsImage *image = vips_image_new();
    const int f = rows.shrink;
    vips_image_init_fields(image, (rows.area.width() + f - 1) / f, (rows.area.height() + f - 1) / f, 3,
                           VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
    if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0
        || vips_image_generate(image, nullptr, read_bmp_rows, nullptr, &rows, nullptr) != 0) {
        g_object_unref(image);
        throw vips::VError();
    }
    return VImage(image, vips::STEAL);
}

// Qt's reader allocates at most 128 MB, four bytes a pixel.
constexpr qint64 QT_BMP_PIXELS = 128LL * 1024 * 1024 / 4;

// The size a BMP's header declares, for the Windows and the OS/2 headers.
std::optional<QSize> bmp_declared_size(int fd)
{
    uchar head[26];
    if (::pread(fd, head, sizeof head, 0) != qint64(sizeof head))
        return std::nullopt;
    if (little_endian(head + 14, 4) == 12) // OS/2: 16-bit sizes
        return QSize(int(little_endian(head + 18, 2)), int(little_endian(head + 20, 2)));
    const qint64 width = qint32(little_endian(head + 18, 4));
    const qint64 height = qint32(little_endian(head + 22, 4));
    return QSize(int(std::min<qint64>(std::abs(width), INT_MAX)), int(std::min<qint64>(std::abs(height), INT_MAX)));
}

// A plain 24-bit BMP is shrunk while it is read, like a JPEG. Any other BMP
// is read whole by Qt's own BMP reader, asked for by name, then scaled by
// libvips.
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
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw DecodeError{file.errorString()};
    // Qt's reader holds at most 128 MB of pixels: say so rather than let it
    // fail with "Unable to read image data". Its own size() is not known
    // ahead for every kind of BMP, so read the header's.
    if (std::optional<QSize> declared = bmp_declared_size(fd)) {
        check_pixel_count(declared->width(), declared->height());
        if (qint64(declared->width()) * declared->height() > QT_BMP_PIXELS)
            throw DecodeError{QStringLiteral("image too large: %1 x %2 pixels (limit %3 megapixels for a BMP "
                                             "that is not plain 24-bit)")
                                  .arg(declared->width())
                                  .arg(declared->height())
                                  .arg(QT_BMP_PIXELS / 1'000'000)};
    }
    QImageReader reader(&file, "bmp");
    QImage decoded = reader.read();
    if (decoded.isNull())
        throw DecodeError{QStringLiteral("cannot decode BMP: ") + reader.errorString()};
    check_pixel_count(decoded.width(), decoded.height());
    QImage rgb = decoded.convertToFormat(QImage::Format_RGB888);
    VImage image;
    if (rgb.bytesPerLine() == qsizetype(rgb.width()) * 3) {
        keep_alive.decoded = rgb;
        image = VImage::new_from_memory(const_cast<uchar *>(keep_alive.decoded.constBits()),
                                        keep_alive.decoded.sizeInBytes(), rgb.width(), rgb.height(), 3,
                                        VIPS_FORMAT_UCHAR);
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
    QSize photo(image.width(), image.height());
    // libvips's resize box-averages a photo held in memory far more slowly
    // than one it streams, so that part is asked for on its own.
    int factor = box_factor(photo, box, mode);
    if (factor > 1)
        image = image.shrink(factor, factor, VImage::option()->set("ceil", true));
    return scale_to_box(image, photo, box, mode);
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

std::optional<FileStamp> file_stamp(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return stamp_of(info);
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
    // One worker thread. JPEG, PNG and WebP decode on a single thread whatever
    // the count, so a second worker gained nothing measurable on two cores;
    // and with two, libvips now and then handed back a damaged PNG as if whole
    // (19 of 2,400 renders of one with a broken checksum; 0 of 2,400 with one).
    // The other core stays free for the window system during the fade.
    vips_concurrency_set(1);
    // A damaged photo is reported once, on its own line; the decoders' own
    // warnings about it would only repeat that on standard error.
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
}

RenderedPhoto render_photo(const QByteArray &path, QSize box, ScaleMode mode)
{
    RenderedPhoto result;
    QByteArray format;
    vips_error_clear(); // nothing left over from an earlier photo may be blamed on this one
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
        result.stamp = stamp_of(info);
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

        BmpPixels bmp_pixels;
        VImage image = format == "bmp" ? load_bmp(file.fd, info.st_size, box, mode, bmp_pixels)
                                       : load_with_vips(format, file.fd, box, mode);
        size_t size = 0;
        void *pixels = image.write_to_memory(&size);
        // libvips can lose a decoder's failure on the way back from its worker
        // threads and hand back rows that were never decoded; its error text is
        // still set.
        if (vips_error_buffer()[0] != '\0') {
            g_free(pixels);
            throw vips::VError();
        }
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
