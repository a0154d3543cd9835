#pragma once
// What each of our loaders (JPEG, PNG, WebP, BMP) offers the dispatcher in
// photo_decoder.cpp: the photo in an opened file, scaled to the box and in
// the screen's colours. Each loader chooses how far to shrink while reading
// (decoder/scaling_plan.h), and may throw DecodeError or libvips's VError;
// photo_decoder.cpp catches both.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "contract/photo_types.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <memory>

struct PhotoRequest {
    int fd = -1;          // the file, from its start: read with pread, or from where it stands
    qint64 file_size = 0; // as it was opened
    QSize box;            // in device pixels
    ScaleMode mode = ScaleMode::Fit;
    QByteArray screen_profile; // an ICC profile's bytes; empty for sRGB
};

// How a JPEG's warnings are met: libvips gives up after a hundred of them,
// though libjpeg decodes on after each; our own reader reads through all.
enum class JpegWarnings { LibvipsStops, ReadThrough };

class PhotoLoader
{
public:
    virtual ~PhotoLoader() = default;
    // The photo shown: 8-bit RGB, exactly the output size. Its pixels may be
    // computed from what this loader keeps, which must outlive them.
    virtual vips::VImage load(const PhotoRequest &request) = 0;
    // What this loader finds wrong itself once libvips has read for it,
    // whether libvips failed or not: said in place of what libvips says, or
    // refusing what it decoded; empty when it finds nothing.
    virtual QString own_failure() { return {}; }
};

std::unique_ptr<PhotoLoader> jpeg_loader(JpegWarnings warnings);
std::unique_ptr<PhotoLoader> png_loader();
std::unique_ptr<PhotoLoader> webp_loader();
std::unique_ptr<PhotoLoader> bmp_loader();
