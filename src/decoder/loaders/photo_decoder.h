#pragma once
// Turns a photo file into the image the photo area shows. With the loaders
// it calls on (photo_loader.h), this is the only code that sees the image
// library, and nothing the library throws gets past it.

#include "contract/photo_types.h"
#include "decoder/process/opened_photo.h"
#include "decoder/loaders/warm_up.h"

#include <QByteArray>
#include <QSize>

// Decodes an opened photo as render_photo does, reading only its descriptor.
RenderedPhoto render_opened(const OpenedPhoto &photo, QSize box, ScaleMode mode, const QByteArray &screen_profile = {});

// Decodes the file at path (the file system's bytes) and scales it to box,
// in device pixels: "fit" never enlarges, "fill" covers the box exactly.
// A photo that carries a colour profile, and every CMYK photo, comes in the
// colours of screen_profile (an ICC profile's bytes; empty for sRGB). One
// without keeps its values as stored.
RenderedPhoto render_photo(const QByteArray &path, QSize box, ScaleMode mode, const QByteArray &screen_profile = {});

