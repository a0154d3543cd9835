#include "slideshow/scaling.h"

#include <algorithm>

QSize target_box(QSize content, QSize photo_area)
{
    int w = std::max(content.width(), MIN_CONTENT_SIZE.width());
    int h = std::max(content.height(), MIN_CONTENT_SIZE.height());
    return {std::max(photo_area.width(), w), std::max(photo_area.height(), h)};
}
