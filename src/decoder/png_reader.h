#pragma once
// The decoder's own PNG reader, for the PNGs nearly every program writes: not
// interlaced and without EXIF. libspng unfilters the rows one at a time from
// the descriptor, and each is added into a box average as it comes, so that
// the full-size photo never stands in memory: a fresh worker would spend
// longer faulting in its pages than inflating them. libvips's loader reads
// every other PNG, any that needs no shrink, and any this reader fails on, so
// that a damaged PNG is refused in its words, as before. Only
// photo_decoder.cpp includes this.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/colour_conversion.h"

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <memory>
#include <optional>

struct spng_ctx;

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

    // area (in the photo's pixels) box-averaged by shrink (2 or more), its blocks centred
    // on the area as libvips's reduce takes them to be, in layout(); nothing
    // when the pixels are damaged or cut short. Reads every row, so that a
    // damaged end fails the photo wherever the area lies.
    std::optional<vips::VImage> shrunk(QRect area, int shrink);

    PngRows(PngRows &&) noexcept;
    ~PngRows();

private:
    PngRows();
    struct Source;
    std::unique_ptr<Source> source;
    spng_ctx *ctx = nullptr;
    QSize photo;
    StoredLayout stored = StoredLayout::Rgb8;
    int decoded_format = 0; // libspng's, for the rows
    int samples = 3;        // per decoded pixel, of which the first bands() are kept
    QByteArray icc;
};
