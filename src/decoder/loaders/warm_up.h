#pragma once
// The image library's setting up: once per process, and what a first decode
// would otherwise do, done ahead.

#include <QByteArray>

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

// How a CMYK photo that carries no profile is taken to be printed: the
// profile libvips holds for CMYK, read once by init_photo_decoder.
QByteArray standard_cmyk_profile();
