#include "decoder/loaders/png_reader.h"
#include "decoder/loaders/file_parts.h"
#include "decoder/loaders/photo_reads.h"
#include "decoder/loaders/box_blocks.h"
#include "decoder/loaders/png_inflater.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <spng.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

using vips::VImage;

// libspng's reads, from the file read ahead.
static int read_png(spng_ctx *, void *user, void *to, size_t length)
{
    auto &file = *static_cast<FileParts *>(user);
    if (file.exactly(to, length))
        return 0;
    return file.failed() ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

namespace {

// No chunk, nor all of them kept together, may take more than this: a forged
// length must not make libspng allocate gigabytes. libpng, behind libvips's
// loader, stops ancillary chunks at 8 MB; a camera's profile is well under.
constexpr size_t PNG_CHUNK_LIMIT = 64 * 1024 * 1024;

// The pixels of one output column, and 1 / the column's halves.
struct Column {
    BlockSpan span;
    double scale;
};

std::vector<Column> columns_of(const Blocks &across)
{
    std::vector<Column> columns;
    columns.reserve(size_t(across.count()));
    for (int i = 0; i < across.count(); ++i) {
        const BlockSpan span(across, i, across.start);
        columns.push_back({span, 1.0 / span.halves});
    }
    return columns;
}

// Box-averages rows of T with SAMPLES values a pixel, of which the first
// BANDS are kept, into out; rows come top to bottom, one at a time. Each row
// is added into sums down its columns, one pass along it; the columns are
// summed across only once a block of rows is complete.
template <typename T, int SAMPLES, int BANDS>
class BoxAverage
{
public:
    BoxAverage(QRect area, int shrink, T *out)
        : across{area.x(), area.width(), shrink}, down{area.y(), area.height(), shrink},
          columns(columns_of(across)), sums(size_t(area.width()) * BANDS), running(sums.size() + BANDS), out(out)
    {
    }

    // Adds row y of the photo, when the area holds it.
    void add(int y, const T *row)
    {
        const int in_area = y - down.start;
        if (in_area < 0 || in_area >= down.length)
            return;
        const T *from = row + size_t(across.start) * SAMPLES;
        if (across.f == 1) {
            // Kept as it is: only alpha is left out.
            T *to = out + size_t(in_area) * size_t(across.length) * BANDS;
            if constexpr (SAMPLES == BANDS)
                std::memcpy(to, from, size_t(across.length) * BANDS * sizeof(T));
            else
                for (int x = 0; x < across.length; ++x)
                    for (int b = 0; b < BANDS; ++b)
                        to[size_t(x) * BANDS + b] = from[size_t(x) * SAMPLES + b];
            completed = in_area + 1;
            return;
        }
        // The row's two halves fall in the same block, or one in each.
        const int upper = down.block_of_half(2 * in_area), lower = down.block_of_half(2 * in_area + 1);
        if (upper != current) {
            finish();
            current = upper;
        }
        if (lower == upper) {
            add_down(from, 2);
        } else {
            add_down(from, 1);
            finish();
            current = lower;
            add_down(from, 1);
        }
        if (in_area == down.length - 1)
            finish();
    }

    // Rows of the output complete so far.
    int rows_done() const { return completed; }

private:
    // The first row of a block is stored, not added: clearing the sums
    // would take as long as adding into them.
    void add_down(const T *row, quint32 halves)
    {
        quint32 *sum = sums.data();
        const size_t width = size_t(across.length);
        if (fresh) {
            for (size_t x = 0; x < width; ++x)
                for (int b = 0; b < BANDS; ++b)
                    sum[x * BANDS + b] = halves * row[x * SAMPLES + b];
        } else if constexpr (SAMPLES == BANDS) {
            for (size_t i = 0; i < width * BANDS; ++i)
                sum[i] += halves * row[i];
        } else {
            for (size_t x = 0; x < width; ++x)
                for (int b = 0; b < BANDS; ++b)
                    sum[x * BANDS + b] += halves * row[x * SAMPLES + b];
        }
        fresh = false;
    }

    // Writes the current block's row of the output: each column's pixels
    // count two halves but the end ones, which count their weight. Running
    // totals along the row give every column's sum in a few steps.
    void finish()
    {
        if (current < 0)
            return;
        quint64 *run = running.data();
        for (size_t i = 0; i < sums.size(); ++i)
            run[i + BANDS] = run[i] + sums[i];
        const double rows = 1.0 / (down.high(current) - down.low(current));
        T *to = out + size_t(current) * columns.size() * BANDS;
        for (const Column &c : columns) {
            const size_t first = size_t(c.span.from) * BANDS, last = size_t(c.span.to - 1) * BANDS;
            const double scale = c.scale * rows;
            for (int b = 0; b < BANDS; ++b) {
                const quint64 total = c.span.weighted<quint64>(run[last + BANDS + b] - run[first + b],
                                                               sums[first + b], sums[last + b]);
                *to++ = T(double(qint64(total)) * scale + 0.5);
            }
        }
        fresh = true;
        completed = current + 1;
    }

    const Blocks across, down;
    const std::vector<Column> columns;
    // Down each column of the area, in halves of a row: at most 65,535 x 2
    // for each of the rows of a block, of which there are fewer than 32,768.
    std::vector<quint32> sums;
    std::vector<quint64> running; // along the row of sums, from before its first pixel
    bool fresh = true; // no row of the current block added yet
    int current = -1;  // the block of rows being summed
    int completed = 0; // rows of out written
    T *out;
};

template <typename T, int SAMPLES, int BANDS>
RowsRead decode_rows(spng_ctx *ctx, int format, QSize photo, QRect area, int shrink, T *out)
{
    size_t image_bytes = 0;
    if (spng_decoded_image_size(ctx, format, &image_bytes) != 0)
        return RowsRead::Damaged;
    std::vector<T> row((image_bytes / size_t(photo.height()) + sizeof(T) - 1) / sizeof(T));
    BoxAverage<T, SAMPLES, BANDS> average(area, shrink, out);
    for (int y = 0; y < photo.height(); ++y) {
        const int status = spng_decode_row(ctx, row.data(), row.size() * sizeof(T));
        if (status != 0 && !(status == SPNG_EOI && y == photo.height() - 1))
            return RowsRead::Damaged;
        average.add(y, row.data());
    }
    return RowsRead::Whole;
}

// How the rows InflatedRows hands over are read: as stored (8 bits), from
// big-endian samples (16 bits), or as palette indices.
enum class Stored { AsIs, BigEndian, Palette };

// Output rows between two reports of the rows done.
constexpr int REPORT_STEP = 16;

template <typename T, int SAMPLES, int BANDS, Stored HOW>
RowsRead inflate_rows(InflatedRows &rows, const spng_plte *palette, QSize photo, QRect area, int shrink, T *out,
                  const std::function<void(int)> &done)
{
    int reported = 0;
    const auto report = [&](const BoxAverage<T, SAMPLES, BANDS> &average) {
        if (done && average.rows_done() >= reported + REPORT_STEP)
            done(reported = average.rows_done());
    };
    const size_t width = size_t(photo.width());
    std::vector<T> converted(HOW == Stored::AsIs ? 0 : width * SAMPLES);
    BoxAverage<T, SAMPLES, BANDS> average(area, shrink, out);
    for (int y = 0; y < photo.height(); ++y) {
        const uchar *row = rows.next();
        if (!row)
            return RowsRead::Damaged;
        if constexpr (HOW == Stored::AsIs) {
            average.add(y, reinterpret_cast<const T *>(row));
            report(average);
            continue;
        } else if constexpr (HOW == Stored::BigEndian) {
            for (size_t i = 0; i < width * SAMPLES; ++i)
                converted[i] = T(row[2 * i] << 8 | row[2 * i + 1]);
        } else {
            for (size_t x = 0; x < width; ++x) {
                if (row[x] >= palette->n_entries)
                    return RowsRead::Damaged;
                const spng_plte_entry &colour = palette->entries[row[x]];
                converted[3 * x] = colour.red;
                converted[3 * x + 1] = colour.green;
                converted[3 * x + 2] = colour.blue;
            }
        }
        average.add(y, converted.data());
        report(average);
    }
    return rows.finish() ? RowsRead::Whole : RowsRead::Damaged;
}

// The bytes of a sample as the rows are handed over.
enum class SampleBytes { One = 1, Two = 2 };

// Calls read with the output as T *, and the samples a pixel and the bands
// kept as integral constants, for the layout of the rows.
template <typename Read>
RowsRead for_layout(int samples, SampleBytes sample, void *out, Read &&read)
{
    using std::integral_constant;
    auto *bytes8 = static_cast<uchar *>(out);
    auto *bytes16 = static_cast<quint16 *>(out);
    switch (samples * 10 + int(sample)) {
    case 11: return read(bytes8, integral_constant<int, 1>{}, integral_constant<int, 1>{});
    case 21: return read(bytes8, integral_constant<int, 2>{}, integral_constant<int, 1>{});
    case 31: return read(bytes8, integral_constant<int, 3>{}, integral_constant<int, 3>{});
    case 41: return read(bytes8, integral_constant<int, 4>{}, integral_constant<int, 3>{});
    case 12: return read(bytes16, integral_constant<int, 1>{}, integral_constant<int, 1>{});
    case 22: return read(bytes16, integral_constant<int, 2>{}, integral_constant<int, 1>{});
    case 32: return read(bytes16, integral_constant<int, 3>{}, integral_constant<int, 3>{});
    case 42: return read(bytes16, integral_constant<int, 4>{}, integral_constant<int, 3>{});
    }
    return RowsRead::Damaged;
}

} // namespace

void PngRows::FreeContext::operator()(spng_ctx *ctx) const
{
    spng_ctx_free(ctx);
}

PngRows::PngRows() = default;
PngRows::PngRows(PngRows &&) noexcept = default;
PngRows::~PngRows() = default;

std::optional<PngRows> PngRows::open(int fd)
{
    PngRows png;
    png.fd = fd;
    png.file = std::make_unique<FileParts>(fd, 0);
    png.context.reset(spng_ctx_new(0));
    spng_ctx *ctx = png.context.get();
    spng_ihdr header{};
    if (!ctx || spng_set_chunk_limits(ctx, PNG_CHUNK_LIMIT, PNG_CHUNK_LIMIT) != 0
        || spng_set_png_stream(ctx, &read_png, png.file.get()) != 0
        || spng_get_ihdr(ctx, &header) != 0)
        return std::nullopt;
    // An interlaced PNG arrives in seven passes over the whole photo, and an
    // EXIF block may turn it: libvips's loader reads both, and whatever
    // libspng cannot read before the pixels.
    spng_exif exif{};
    if (header.interlace_method != SPNG_INTERLACE_NONE || spng_get_exif(ctx, &exif) != SPNG_ECHUNKAVAIL
        || spng_decode_chunks(ctx) != 0)
        return std::nullopt;
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0)
        png.icc = QByteArray(iccp.profile, qsizetype(iccp.profile_len));
    png.photo = QSize(int(std::min<quint32>(header.width, INT_MAX)), int(std::min<quint32>(header.height, INT_MAX)));
    // The layouts libvips's loader hands over: palettes widened to RGB and
    // grey of fewer than 8 bits to 8, the rest as stored.
    const bool wide = header.bit_depth == 16;
    png.decoded_format = SPNG_FMT_PNG;
    switch (header.color_type) {
    case SPNG_COLOR_TYPE_INDEXED:
        png.decoded_format = SPNG_FMT_RGB8;
        png.samples = 3;
        png.stored = StoredLayout::Rgb8;
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        if (header.bit_depth < 8)
            png.decoded_format = SPNG_FMT_G8;
        png.samples = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? 1 : 2;
        png.stored = wide ? StoredLayout::Grey16 : StoredLayout::Grey8;
        break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        png.samples = header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
        png.stored = wide ? StoredLayout::Rgb16 : StoredLayout::Rgb8;
        break;
    default:
        return std::nullopt;
    }
    const int depth = header.bit_depth;
    if (depth == 16 || (depth == 8 && header.color_type != SPNG_COLOR_TYPE_INDEXED)) {
        png.pixel_bytes = png.samples * depth / 8;
    } else if (depth == 8) {
        png.pixel_bytes = 1;
        png.palette = std::make_unique<spng_plte>();
        if (spng_get_plte(ctx, png.palette.get()) != 0)
            return std::nullopt;
    }
    if (png.pixel_bytes > 0) {
        png.row_bytes = size_t(header.width) * size_t(png.pixel_bytes);
        png.idat = InflatedRows::first_idat(fd);
    }
    return png;
}

template <typename T, int SAMPLES, int BANDS>
RowsRead PngRows::read_rows(QRect area, int shrink, T *out, const std::function<void(int)> &done)
{
    InflatedRows rows(fd, idat, photo.height(), row_bytes, pixel_bytes);
    if (!rows.start())
        return RowsRead::NotStarted;
    if constexpr (sizeof(T) == 2)
        return inflate_rows<T, SAMPLES, BANDS, Stored::BigEndian>(rows, palette.get(), photo, area, shrink, out, done);
    else if constexpr (SAMPLES == 3)
        if (palette)
            return inflate_rows<T, SAMPLES, BANDS, Stored::Palette>(rows, palette.get(), photo, area, shrink, out, done);
    return inflate_rows<T, SAMPLES, BANDS, Stored::AsIs>(rows, palette.get(), photo, area, shrink, out, done);
}

std::optional<VImage> PngRows::shrunk(QRect area, int shrink, const RowsDone &done)
{
    const bool grey = stored == StoredLayout::Grey8 || stored == StoredLayout::Grey16;
    const bool wide = stored == StoredLayout::Grey16 || stored == StoredLayout::Rgb16;
    const int bands = grey ? 1 : 3;
    const int width = (area.width() + shrink - 1) / shrink, height = (area.height() + shrink - 1) / shrink;
    const size_t bytes = size_t(width) * height * bands * (wide ? 2 : 1);
    // libvips frees a stolen buffer with free().
    std::unique_ptr<void, decltype(&std::free)> pixels(std::malloc(bytes), std::free);
    if (!pixels)
        throw std::bad_alloc();
    const VipsBandFormat format = wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    const VipsInterpretation interpretation = grey ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                                   : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    // The output so far, for done: the same image each time, over the
    // buffer being filled.
    std::optional<VImage> so_far;
    std::function<void(int)> rows_done;
    if (done)
        rows_done = [&](int rows) {
            if (!so_far)
                so_far = VImage::new_from_memory(pixels.get(), bytes, width, height, bands, format)
                             .copy(VImage::option()->set("interpretation", interpretation));
            done(*so_far, rows);
        };
    const SampleBytes sample = wide ? SampleBytes::Two : SampleBytes::One;
    RowsRead read = RowsRead::NotStarted;
    if (idat >= 0)
        read = for_layout(samples, sample, pixels.get(), [&](auto *out, auto s, auto b) {
            return read_rows<std::remove_pointer_t<decltype(out)>, s(), b()>(area, shrink, out, rows_done);
        });
    if (read == RowsRead::NotStarted) {
        if (spng_decode_image(context.get(), nullptr, 0, decoded_format, SPNG_DECODE_PROGRESSIVE) != 0)
            return std::nullopt;
        read = for_layout(samples, sample, pixels.get(), [&](auto *out, auto s, auto b) {
            return decode_rows<std::remove_pointer_t<decltype(out)>, s(), b()>(context.get(), decoded_format, photo,
                                                                                 area, shrink, out);
        });
        // The chunks after the pixels are read too: whatever libspng finds
        // wrong there, libvips's loader judges, as it did before.
        if (read == RowsRead::Whole && spng_decode_chunks(context.get()) != 0)
            read = RowsRead::Damaged;
    }
    if (read != RowsRead::Whole)
        return std::nullopt;
    VImage image = VImage::new_from_memory_steal(pixels.release(), bytes, width, height, bands, format);
    return image.copy(VImage::option()->set("interpretation", interpretation));
}
