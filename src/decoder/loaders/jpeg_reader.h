#pragma once
// The decoder's own JPEG reader, for the JPEGs libvips gives up on after a
// hundred warnings although libjpeg decodes on after each of them. A camera's
// file with a bad block is the common case: one restart segment's data ends
// early, and the restart markers after it are numbered out of step, so that
// libjpeg warns at every one of them to the end of the photo. libjpeg itself
// reads such a photo as every viewer built on it shows it: the blocks it
// could not read grey, the rest where the markers put them. Only
// jpeg_loader.cpp includes this.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "contract/result.h"

// The JPEG in fd, from its start (read with pread only), decoded by libjpeg
// at 1 / shrink of its size (shrink 1, 2, 4 or 8), reading on after every
// warning: 1 band (grey) or 3 (RGB), 8 bits. Fails in the words libvips
// uses; a file that ends before its last block fails, as in libvips. A CMYK
// JPEG, which is left to libvips, fails with an empty text: libvips's own
// failure is the one shown.
Result<vips::VImage> read_jpeg_through_warnings(int fd, int shrink);
