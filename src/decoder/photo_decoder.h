#pragma once
// Turns a photo file into the image the photo area shows. With the BMP reader
// it calls on, this is the only code that sees the image library, and
// nothing the library throws gets past it.

#include "contract/photo_types.h"

#include <QByteArray>
#include <QSize>
#include <memory>
#include <optional>

// Once per process, before the first render.
void init_photo_decoder(const char *argv0);

// What a first decode would set up, set up ahead, without starting a thread:
// for a parent whose forked workers should not each pay for it.
void warm_photo_decoder();

// The conversion a CMYK photo without a profile takes to sRGB, built ahead.
// It costs more than the rest of the decoder's start together and only
// CMYK photos need it: a parent builds it once it has nothing else to do,
// and a worker forked before then builds it itself should its photo need it.
void warm_colour_conversion();

// What is left of a first decode's setting up, done in a worker before its
// photo comes: a few small pictures of its own making are decoded. Starts
// the image library's threads, so never in a process that will fork.
void warm_worker();

// A photo file opened for decoding, with its stamp as it was opened; error
// says why it cannot be decoded (it could not be opened, or it is no file).
// Closed when it goes.
struct OpenedPhoto {
    int fd = -1;
    std::optional<FileStamp> stamp;
    qint64 size = 0;
    QString error;
    OpenedPhoto() = default;
    OpenedPhoto(const OpenedPhoto &) = delete;
    OpenedPhoto &operator=(const OpenedPhoto &) = delete;
    ~OpenedPhoto();
};

// Opens the file at path (the file system's bytes), following links. An
// open of a file on a share that stopped answering may never return.
std::unique_ptr<OpenedPhoto> open_photo(const QByteArray &path);

// Decodes an opened photo as render_photo does, reading only its descriptor.
RenderedPhoto render_opened(const OpenedPhoto &photo, QSize box, ScaleMode mode, const QByteArray &screen_profile = {});

// Decodes the file at path (the file system's bytes) and scales it to box,
// in device pixels: "fit" never enlarges, "fill" covers the box exactly.
// A photo that carries a colour profile, and every CMYK photo, comes in the
// colours of screen_profile (an ICC profile's bytes; empty for sRGB). One
// without keeps its values as stored.
RenderedPhoto render_photo(const QByteArray &path, QSize box, ScaleMode mode, const QByteArray &screen_profile = {});

// How a CMYK photo that carries no profile is taken to be printed: the
// profile libvips holds for CMYK, read once by init_photo_decoder.
QByteArray standard_cmyk_profile();

// Which decoder a file's first bytes call for; empty when none of ours.
QByteArray sniff_photo_format(const QByteArray &head);
