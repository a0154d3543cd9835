#pragma once
// The decoder's own PNG reader, for the PNGs nearly every program writes: not
// interlaced and without EXIF. The rows are inflated on a thread of their own
// (InflatedRows; for fewer than 8 bits a sample, libspng inflates them in
// turn), unfiltered one at a time, and each added into a box average as it
// comes, so that the full-size photo never stands in memory: a fresh worker
// would spend longer faulting in its pages than inflating them. A photo that
// needs no shrink is kept as its rows come, for the Lanczos pass. libvips's
// loader reads every other PNG, and any this reader fails on, so that a
// damaged PNG is refused in its words, as before. Only png_loader.cpp
// includes this.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/image/colour_conversion.h"

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

class FileParts;
struct spng_ctx;
struct spng_plte;

// How a read of a PNG's rows ended.
enum class RowsRead {
    Whole,
    Damaged,    // the pixels are damaged or cut short
    NotStarted, // the thread that inflates them could not start
};

class PngRows
{
public:
    // Reads the header and the chunks before the pixels from fd, which is
    // read with pread only and keeps its position; nothing when the PNG is
    // one for libvips's loader, or libspng cannot read it.
    static std::optional<PngRows> open(int fd);

    QSize size() const { return photo; }
    // Bands 1 (grey) or 3, 8 or 16 bits: the colours as libvips's loader
    // would hand them over, alpha left out.
    StoredLayout layout() const { return stored; }
    QByteArray profile() const { return icc; }
    // Whether the rows are inflated on a thread of their own while they are
    // unfiltered; otherwise libspng does both in turn.
    bool inflated_apart() const { return idat >= 0; }

    // Told now and then, while the rows are read, of the output so far: the
    // same image each time, its first rows complete. Its pixels are those of
    // shrunk's result, and live as long as it does; when shrunk returns
    // nothing, they are gone.
    using RowsDone = std::function<void(const vips::VImage &so_far, int rows)>;

    // area (in the photo's pixels) box-averaged by shrink (1 or more), its blocks centred
    // on the area as libvips's reduce takes them to be, in layout(); nothing
    // when the pixels are damaged or cut short. Reads every row, so that a
    // damaged end fails the photo wherever the area lies.
    std::optional<vips::VImage> shrunk(QRect area, int shrink, const RowsDone &done = {});

    // Defined where the types the members own are whole; each member moved.
    PngRows(PngRows &&) noexcept;
    ~PngRows();

private:
    PngRows();
    // libspng's context, freed with it.
    struct FreeContext {
        void operator()(spng_ctx *ctx) const;
    };
    int fd = -1;
    std::unique_ptr<FileParts> file; // read by libspng
    std::unique_ptr<spng_ctx, FreeContext> context;
    QSize photo;
    StoredLayout stored = StoredLayout::Rgb8;
    int decoded_format = 0; // libspng's, for the rows
    int samples = 3;        // per decoded pixel, of which the first bands() are kept
    QByteArray icc;
    // For the PNGs whose rows InflatedRows reads (8 or 16 bits a sample, or
    // a palette of 8-bit indices): where the image data starts, and its rows.
    qint64 idat = -1;
    size_t row_bytes = 0;
    int pixel_bytes = 0;
    std::unique_ptr<spng_plte> palette;

    // The rows read by InflatedRows into out.
    template <typename T, int SAMPLES, int BANDS>
    RowsRead read_rows(QRect area, int shrink, T *out, const std::function<void(int)> &done);
};
