#include "decoder/loaders/bmp_reader.h"
#include "decoder/loaders/box_blocks.h"
#include "decoder/image/decode_error.h"
#include "decoder/loaders/photo_reads.h"
#include "contract/result.h"

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <vector>

using vips::VImage;

namespace {

quint32 little_endian(const uchar *p, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// A colour of a 16 or 32-bit pixel as 0 to 255, its full scale 255 whatever
// its width: widened by a shift alone, the white of 5-bit colours would show
// as 248, and a colour wider than a byte is rounded, not cut.
uchar level(quint32 pixel, const BitField &colour)
{
    if (colour.top == 0)
        return 0;
    const quint64 value = (pixel & colour.mask) >> colour.shift;
    return uchar((value * 255 + colour.top / 2) / colour.top);
}

// Stored 16 or 32-bit pixels as 24-bit ones: blue, green and red, a byte each.
void widen_pixels(const BmpRows &bmp, const uchar *from, uchar *to, size_t count)
{
    for (size_t i = 0; i < count; ++i, from += bmp.pixel_bytes, to += 3) {
        const quint32 pixel = little_endian(from, bmp.pixel_bytes);
        for (size_t c = 0; c < 3; ++c)
            to[c] = level(pixel, bmp.colours[c]);
    }
}

constexpr quint32 BI_RGB = 0;
constexpr quint32 BI_BITFIELDS = 3;

// The colour that mask picks out of pixels of the given bits; nothing for a
// mask whose bits are not all together or lie outside the pixel.
std::optional<BitField> bit_field(quint32 mask, int bits)
{
    if (mask == 0)
        return BitField{};
    if (bits < 32 && mask >> bits != 0)
        return std::nullopt;
    const int shift = std::countr_zero(mask);
    const quint32 top = mask >> shift;
    if ((top & (top + 1)) != 0)
        return std::nullopt;
    return BitField{mask, shift, top};
}

// Blue, green and red in an uncompressed BMP's pixels: fixed for 24 bits, and
// for 16 and 32 bits without masks; else the masks stored from byte 54 on,
// after the 40-byte header or within the longer ones. Nothing for the kinds
// left to Qt's reader.
std::optional<std::array<BitField, 3>> colour_layout(int bits, quint32 compression, const uchar *masks)
{
    std::array<quint32, 3> blue_green_red;
    if (compression == BI_RGB && bits == 16)
        blue_green_red = {0x001F, 0x03E0, 0x7C00};
    else if (compression == BI_RGB && (bits == 24 || bits == 32))
        blue_green_red = {0x0000FF, 0x00FF00, 0xFF0000};
    else if (compression == BI_BITFIELDS && (bits == 16 || bits == 32) && masks)
        blue_green_red = {little_endian(masks + 8, 4), little_endian(masks + 4, 4), little_endian(masks, 4)};
    else
        return std::nullopt;
    std::array<BitField, 3> colours;
    for (size_t c = 0; c < 3; ++c) {
        std::optional<BitField> colour = bit_field(blue_green_red[c], bits);
        if (!colour)
            return std::nullopt;
        colours[c] = *colour;
    }
    return colours;
}

// Reads all the bytes; fails with the system's error text, or "file ended early".
Status read_exactly(int fd, uchar *to, size_t bytes, qint64 at)
{
    while (bytes > 0) {
        ssize_t got = read_photo_at(fd, to, bytes, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Failure{QString::fromLocal8Bit(std::strerror(errno))};
        if (got == 0) // the file was cut short after we looked at its size
            return Failure{QStringLiteral("file ended early")};
        to += got;
        bytes -= size_t(got);
        at += got;
    }
    return succeeded();
}

// Output pixels of one row averaged per pass, so that a very wide photo
// needs no buffer of its whole width.
constexpr int BMP_SPAN = 2048;

// libvips asks, from any of its threads, for part of the shrunk area. Read
// the stored rows it covers straight from the file and average each block,
// turning the rows the right way up, 16 and 32-bit pixels into 24-bit ones
// and blue-green-red into red-green-blue on the way.
int read_bmp_rows(VipsRegion *out, void *, void *a, void *, gboolean *)
{
    const auto &bmp = *static_cast<const BmpRows *>(a);
    const Blocks across{bmp.area.x(), bmp.area.width(), bmp.shrink};
    const Blocks down{bmp.area.y(), bmp.area.height(), bmp.shrink};
    const VipsRect &part = out->valid;
    const size_t most = size_t(std::min(part.width, BMP_SPAN));
    std::vector<uchar> stored((most + 1) * bmp.shrink * 3);
    std::vector<uchar> packed(bmp.pixel_bytes == 3 ? 0 : (most + 1) * bmp.shrink * bmp.pixel_bytes);
    std::vector<quint64> sum(most * 3);
    // Each output pixel's columns, in the row read.
    std::vector<BlockSpan> columns;
    columns.reserve(most);
    for (int x0 = part.left; x0 < part.left + part.width; x0 += BMP_SPAN) {
        const int span = std::min(BMP_SPAN, part.left + part.width - x0);
        const int first = across.first(x0);
        const size_t count = size_t(across.end(x0 + span - 1) - first);
        columns.clear();
        for (int x = 0; x < span; ++x)
            columns.emplace_back(across, x0 + x, first);
        for (int y = part.top; y < part.top + part.height; ++y) {
            std::fill(sum.begin(), sum.end(), 0);
            quint64 row_total = 0;
            for (int in_y = down.first(y); in_y < down.end(y); ++in_y) {
                const quint64 row_weight = quint64(down.weight(y, in_y));
                row_total += row_weight;
                const qint64 row = bmp.bottom_up ? bmp.height - 1 - in_y : in_y;
                const Status read = read_exactly(bmp.fd, packed.empty() ? stored.data() : packed.data(),
                                                 count * size_t(bmp.pixel_bytes),
                                                 bmp.offset + row * bmp.stride + qint64(first) * bmp.pixel_bytes);
                if (const Failure *failure = failed(read)) {
                    vips_error("bmp", "cannot read BMP pixels: %s", failure->text.toLocal8Bit().constData());
                    return -1;
                }
                if (!packed.empty())
                    widen_pixels(bmp, packed.data(), stored.data(), count);
                for (int x = 0; x < span; ++x) {
                    const BlockSpan &c = columns[size_t(x)];
                    quint64 blue = 0, green = 0, red = 0;
                    const uchar *p = stored.data() + size_t(c.from) * 3, *e = stored.data() + size_t(c.to) * 3;
                    for (; p < e; p += 3) {
                        blue += p[0];
                        green += p[1];
                        red += p[2];
                    }
                    const uchar *first_pixel = stored.data() + size_t(c.from) * 3;
                    const uchar *last_pixel = stored.data() + size_t(c.to - 1) * 3;
                    quint64 *s = &sum[size_t(x) * 3];
                    s[0] += row_weight * c.weighted<quint64>(red, first_pixel[2], last_pixel[2]);
                    s[1] += row_weight * c.weighted<quint64>(green, first_pixel[1], last_pixel[1]);
                    s[2] += row_weight * c.weighted<quint64>(blue, first_pixel[0], last_pixel[0]);
                }
            }
            auto *q = reinterpret_cast<uchar *>(VIPS_REGION_ADDR(out, x0, y));
            for (int x = 0; x < span; ++x, q += 3) {
                const quint64 n = quint64(columns[size_t(x)].halves) * row_total;
                for (int band = 0; band < 3; ++band)
                    q[band] = uchar((sum[size_t(x) * 3 + band] + n / 2) / n);
            }
        }
    }
    return 0;
}

// Qt's reader allocates at most 128 MB, four bytes a pixel.
constexpr qint64 QT_BMP_PIXELS = 128LL * 1024 * 1024 / 4;

// The size a BMP's header declares, for the Windows and the OS/2 headers.
std::optional<QSize> bmp_declared_size(int fd)
{
    uchar head[26];
    if (read_photo_at(fd, head, sizeof head, 0) != qint64(sizeof head))
        return std::nullopt;
    if (little_endian(head + 14, 4) == 12) // OS/2: 16-bit sizes
        return QSize(int(little_endian(head + 18, 2)), int(little_endian(head + 20, 2)));
    const qint64 width = qint32(little_endian(head + 18, 4));
    const qint64 height = qint32(little_endian(head + 22, 4));
    return QSize(int(std::min<qint64>(std::abs(width), INT_MAX)), int(std::min<qint64>(std::abs(height), INT_MAX)));
}

} // namespace

std::optional<BmpRows> plain_bmp_rows(int fd, qint64 file_size)
{
    // The headers and, for a 40-byte info header, the bit-field masks after it.
    uchar head[66] = {};
    const ssize_t got = read_photo_at(fd, head, sizeof head, 0);
    if (got < 54)
        return std::nullopt;
    const qint64 offset = little_endian(head + 10, 4);
    const quint32 info_size = little_endian(head + 14, 4);
    const qint32 width = qint32(little_endian(head + 18, 4));
    const qint32 height = qint32(little_endian(head + 22, 4));
    // The Windows info headers; the OS/2 ones and unknown sizes go to Qt.
    if (info_size != 40 && info_size != 52 && info_size != 56 && info_size != 108 && info_size != 124)
        return std::nullopt;
    const int bits = int(little_endian(head + 28, 2));
    const quint32 compression = little_endian(head + 30, 4);
    const std::optional<std::array<BitField, 3>> colours =
        colour_layout(bits, compression, got == qint64(sizeof head) ? head + 54 : nullptr);
    if (little_endian(head + 26, 2) != 1 || !colours)
        return std::nullopt; // not one plane of uncompressed pixels that we read
    const qint64 header_end = 14 + qint64(info_size) + (info_size == 40 && compression == BI_BITFIELDS ? 12 : 0);
    if (width <= 0 || height == 0 || height == std::numeric_limits<qint32>::min())
        return std::nullopt;
    BmpRows rows;
    rows.fd = fd;
    rows.width = width;
    rows.height = std::abs(height);
    rows.bottom_up = height > 0;
    check_pixel_count(rows.width, rows.height);
    rows.offset = offset;
    rows.pixel_bytes = bits / 8;
    rows.colours = *colours;
    rows.stride = (qint64(width) * rows.pixel_bytes + 3) / 4 * 4;
    if (offset < header_end || offset + rows.stride * rows.height > file_size)
        return std::nullopt;
    return rows;
}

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

VImage qt_bmp_image(int fd, BmpPixels &keep_alive)
{
    PhotoDevice file(fd);
    // Qt's reader holds at most 128 MB of pixels: say so rather than let it
    // fail with "Unable to read image data". Its own size() is not known
    // ahead for every kind of BMP, so read the header's.
    if (std::optional<QSize> declared = bmp_declared_size(fd)) {
        check_pixel_count(declared->width(), declared->height());
        if (qint64(declared->width()) * declared->height() > QT_BMP_PIXELS)
            throw DecodeError{QStringLiteral("image too large: %1 x %2 pixels (limit %3 megapixels for a BMP "
                                             "that is not plain 16, 24 or 32-bit)")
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
    return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}
