#pragma once
// Size arithmetic of the two scaling rules: the decoder scales by it, and the
// tests hold what the window shows against it.

#include <QRect>
#include <QSize>

// "fit": the largest size with the photo's aspect that fits in box; a photo
// that already fits keeps its own size (never enlarged).
QSize fit_size(QSize photo, QSize box);

// "fill": the centred part of the photo that has the box's aspect ratio.
QRect fill_crop(QSize photo, QSize box);

// fill_crop's part, its cut side changed by a pixel where needed so that
// equal margins are cut on both ends. Half a pixel off centre moves every
// edge of the photo, while a pixel more or less of width changes the scale by
// a fraction of a percent: the first costs far more fidelity than the second.
QRect centred_crop(QSize photo, QSize box);
