// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/image/decode_error.h"
#include "decoder/loaders/jpeg_reader.h"
#include "decoder/loaders/photo_loader.h"
#include "decoder/loaders/photo_reads.h"
#include "decoder/image/scaling_plan.h"
#include "decoder/loaders/vips_loading.h"

using vips::VImage;
using vips::VSource;

namespace {

// A JPEG through libvips, from the file's source; fd, for ReadThrough, is the
// file the source reads.
VImage jpeg_through_vips(VSource source, QSize box, ScaleMode mode, const QByteArray &screen_profile,
                         JpegWarnings warnings, int fd)
{
    const StoredPhoto stored = stored_photo(VImage::jpegload_source(source, sequential_load()), box);
    VImage image = stored.header;
    if (warnings == JpegWarnings::ReadThrough) {
        // The pixels come from our own reader of the file, which reads on
        // after as many warnings as libjpeg gives.
        const Result<VImage> own = read_jpeg_through_warnings(fd, jpeg_shrink(stored.photo, stored.box, mode));
        if (const Failure *failure = failed(own))
            throw DecodeError{failure->text};
        image = *value_of(own);
    } else if (int shrink = jpeg_shrink(stored.photo, stored.box, mode); shrink > 1) {
        image = VImage::jpegload_source(source, sequential_load()->set("shrink", shrink));
    }
    return shown_photo(stored, image, mode, screen_profile);
}

class JpegLoader : public PhotoLoader
{
public:
    explicit JpegLoader(JpegWarnings warnings) : warnings(warnings) {}

    VImage load(const PhotoRequest &request) override
    {
        return jpeg_through_vips(photo_source(request.fd), request.box, request.mode, request.screen_profile,
                                 warnings, request.fd);
    }

private:
    const JpegWarnings warnings;
};

} // namespace

std::unique_ptr<PhotoLoader> jpeg_loader(JpegWarnings warnings)
{
    return std::make_unique<JpegLoader>(warnings);
}
