#pragma once
// The box a photo is scaled to.

#include <QSize>

// The window's content area is never smaller than this, and no photo is
// scaled for a smaller box.
inline constexpr QSize MIN_CONTENT_SIZE(220, 300);

// The box a photo is scaled to, from the content area and the photo area
// sizes, never below MIN_CONTENT_SIZE.
QSize target_box(QSize content, QSize photo_area);
