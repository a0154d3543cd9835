#pragma once
// The turn a photo's EXIF orientation asks for. A photo stored on its side
// is scaled as stored and turned upright last, when it is small.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

// The orientation tag the loader read from the photo's EXIF: 1 to 8, or 1,
// as stored, when there is none or it is out of range.
int orientation_of(const vips::VImage &header);

// Orientations 5 to 8 store the photo on its side: its rows are the upright
// photo's columns.
bool lies_on_side(int orientation);

// Turns a scaled photo stored with the given orientation upright.
vips::VImage upright(vips::VImage image, int orientation);
