#pragma once
// The decoder's own BMP reader. An uncompressed BMP of 16, 24 or 32 bits a
// pixel, the kinds nearly every program writes, is read straight from the
// file, row by row as libvips asks for it, and shrunk on the way; every other
// kind (palettes, run-length coding, OS/2 headers) goes whole through Qt's BMP
// reader. Qt's reader widens the colours of 16 and 32-bit pixels by a shift
// alone, so that white shows as 248, and loses any wider than a byte: those
// are read here for that too. Only bmp_loader.cpp includes this: it
// decides what is read and how the result is scaled.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include <QImage>
#include <QRect>
#include <QtGlobal>
#include <array>
#include <optional>

// Where one colour lies in a 16 or 32-bit BMP pixel: the bits of mask, of
// any width, that hold the values 0 to top.
struct BitField {
    quint32 mask = 0;
    int shift = 0;   // of the mask's lowest bit
    quint32 top = 0; // the largest value; 0 for a colour the pixels leave out
};

// Where an uncompressed BMP of 16, 24 or 32 bits a pixel keeps its rows in
// the file; the part of the photo that is read, and the factor it is shrunk
// by as it is read.
struct BmpRows {
    int fd = -1;
    qint64 offset = 0; // of the first stored row
    qint64 stride = 0; // bytes a stored row takes, padded to four
    int pixel_bytes = 3;
    // Blue, green and red in a 16 or 32-bit pixel; 24-bit pixels hold a byte
    // of each, in that order.
    std::array<BitField, 3> colours;
    int width = 0;
    int height = 0;
    bool bottom_up = true; // rows stored from the bottom, as usual
    QRect area;            // in the photo's pixels, top-down
    int shrink = 1;
};

// What a BMP's image reads its pixels from, kept until the render has ended.
struct BmpPixels {
    BmpRows rows;   // an uncompressed BMP's rows in the file
    QImage decoded; // Qt's decoded copy of any other kind
};

// The row layout of an uncompressed BMP of 16, 24 or 32 bits a pixel whose
// rows are all in the file; nothing for every other kind, which Qt's reader
// then judges. Refuses a photo over the pixel limits.
std::optional<BmpRows> plain_bmp_rows(int fd, qint64 file_size);

// rows.area shrunk by rows.shrink, read from the file part by part as scaling
// asks for it: no copy of the whole photo is ever held. rows must outlive the
// image's pixels.
vips::VImage plain_bmp_image(BmpRows &rows);

// Any BMP, decoded whole by Qt's reader into keep_alive, as an 8-bit sRGB
// image of the photo's own size. Refuses one over the pixel limits or beyond
// what Qt's reader can hold.
vips::VImage qt_bmp_image(int fd, BmpPixels &keep_alive);
