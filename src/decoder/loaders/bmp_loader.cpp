// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/loaders/bmp_reader.h"
#include "decoder/loaders/photo_loader.h"
#include "decoder/image/resizing.h"
#include "decoder/image/scaling_plan.h"

#include <optional>

using vips::VImage;

namespace {

// An uncompressed 16, 24 or 32-bit BMP is shrunk while it is read, like a
// JPEG. Any other BMP is read whole by Qt's own BMP reader, then scaled by libvips.
VImage load_bmp(int fd, qint64 file_size, QSize box, ScaleMode mode, BmpPixels &keep_alive)
{
    if (std::optional<BmpRows> rows = plain_bmp_rows(fd, file_size)) {
        // Only the part the output shows is read.
        const BoxPlan plan = box_plan(QSize(rows->width, rows->height), box, mode);
        keep_alive.rows = *rows;
        keep_alive.rows.area = plan.area;
        keep_alive.rows.shrink = plan.shrink;
        VImage image = plain_bmp_image(keep_alive.rows);
        return resize_to(image, plan.extent(), plan.output);
    }
    VImage image = qt_bmp_image(fd, keep_alive);
    QSize photo(image.width(), image.height());
    // libvips's resize box-averages a photo held in memory far more slowly
    // than one it streams, so that part is asked for on its own.
    int factor = box_factor(photo, box, mode);
    if (factor > 1)
        image = image.shrink(factor, factor, VImage::option()->set("ceil", true));
    return scale_to_box(image, photo, box, mode);
}

class BmpLoader : public PhotoLoader
{
public:
    VImage load(const PhotoRequest &request) override
    {
        return load_bmp(request.fd, request.file_size, request.box, request.mode, pixels);
    }

private:
    BmpPixels pixels; // what the image reads its pixels from
};

} // namespace

std::unique_ptr<PhotoLoader> bmp_loader()
{
    return std::make_unique<BmpLoader>();
}
