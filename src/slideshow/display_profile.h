#pragma once
// The colour profile the screen announces for itself, which photos that
// carry a profile of their own are shown in.

#include <QByteArray>

// The ICC profile in the _ICC_PROFILE property of the X screen's root
// window, as colour-managed desktops set it. Empty, for sRGB, on any other
// platform, when none is set, and for one larger than a decoder request may
// carry. Read anew each time: a change applies from the next photo on.
QByteArray display_profile();
