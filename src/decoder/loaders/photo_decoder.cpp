// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/loaders/photo_decoder.h"
#include "decoder/image/decode_error.h"
#include "decoder/loaders/photo_loader.h"
#include "decoder/loaders/photo_reads.h"
#include "decoder/loaders/vips_errors.h"
#include "contract/photo_formats.h"
#include "contract/system_error.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

using vips::VImage;

namespace {

// The loader of each kind of photo; a kind without one is a compiler warning.
std::unique_ptr<PhotoLoader> loader_for(PhotoFormat format, JpegWarnings warnings)
{
    switch (format) {
    case PhotoFormat::Jpeg:
        return jpeg_loader(warnings);
    case PhotoFormat::Png:
        return png_loader();
    case PhotoFormat::Bmp:
        return bmp_loader();
    case PhotoFormat::WebP:
        return webp_loader();
    }
    throw DecodeError{QStringLiteral("no loader for this kind of photo")};
}

// The photo's pixels at the size shown, in 8-bit RGB, from its file's start.
QImage decoded_pixels(const OpenedPhoto &photo, PhotoFormat format, QSize box, ScaleMode mode,
                      const QByteArray &screen_profile, JpegWarnings warnings = JpegWarnings::LibvipsStops)
{
    // The loaders read from where the descriptor stands.
    if (::lseek(photo.fd, 0, SEEK_SET) != 0)
        throw DecodeError{errno_text(errno)};

    const std::unique_ptr<PhotoLoader> loader = loader_for(format, warnings);
    void *pixels = nullptr;
    size_t size = 0;
    VImage image;
    try {
        image = loader->load({photo.fd, photo.size, box, mode, screen_profile});
        pixels = image.write_to_memory(&size);
        // libvips can lose a decoder's failure on the way back from its worker
        // threads and hand back rows that were never decoded; its error text is
        // still set. The text of warnings that the decoder read past is there
        // too, and fails nothing. (Were the failure of a JPEG stopped after a
        // hundred warnings lost, only warnings would be left, and it would pass.)
        if (!failures_in(lines_of(vips_error_buffer())).isEmpty()) {
            g_free(pixels);
            throw vips::VError();
        }
        // A decoder that took the pixels may have stopped reading short of
        // what the loader checks itself.
        if (const QString own = loader->own_failure(); !own.isEmpty()) {
            g_free(pixels);
            throw DecodeError{own};
        }
    } catch (const vips::VError &) {
        // What the loader saw itself says more than libvips's words.
        if (const QString own = loader->own_failure(); !own.isEmpty()) {
            vips_error_clear();
            throw DecodeError{own};
        }
        throw;
    }
    if (size != size_t(image.width()) * image.height() * 3) {
        g_free(pixels);
        throw DecodeError{QStringLiteral("unexpected pixel layout")};
    }
    return QImage(static_cast<uchar *>(pixels), image.width(), image.height(), image.width() * 3,
                  QImage::Format_RGB888, g_free, pixels);
}

} // namespace

RenderedPhoto render_opened(const OpenedPhoto &photo, QSize box, ScaleMode mode, const QByteArray &screen_profile)
{
    RenderedPhoto result;
    result.stamp = photo.stamp;
    std::optional<PhotoFormat> format;
    vips_error_clear(); // nothing left over from an earlier photo may be blamed on this one
    try {
        if (!photo.error.isEmpty())
            throw DecodeError{photo.error};
        if (box.width() < 1 || box.height() < 1)
            throw DecodeError{QStringLiteral("empty target box")};
        char head[16] = {};
        ssize_t got = read_photo_at(photo.fd, head, sizeof head, 0);
        if (got < 0)
            throw DecodeError{errno_text(errno)};
        format = sniff_photo_format(QByteArray(head, int(got)));
        if (!format)
            throw DecodeError{QStringLiteral("not a %1 picture").arg(photo_labels_text())};
        try {
            result.image = decoded_pixels(photo, *format, box, mode, screen_profile);
        } catch (const vips::VError &e) {
            // libvips gives a JPEG up after a hundred warnings, though libjpeg
            // read on after each: then only the warnings are left in its text.
            if (format != PhotoFormat::Jpeg || !failures_in(lines_of(e.what())).isEmpty())
                throw;
            const QString refused = vips_error_text(e.what(), photo_format(*format).name);
            // Read through the warnings, a JPEG that fails still fails for
            // what libjpeg met after them (a file cut short), or else as
            // libvips said.
            try {
                result.image = decoded_pixels(photo, *format, box, mode, screen_profile, JpegWarnings::ReadThrough);
            } catch (const DecodeError &own) {
                throw DecodeError{own.text.isEmpty() ? refused : own.text};
            } catch (const std::exception &) {
                throw DecodeError{refused};
            }
        }
    } catch (const DecodeError &e) {
        result.error = e.text;
    } catch (const vips::VError &e) {
        result.error = vips_error_text(e.what(), format ? photo_format(*format).name : QByteArray());
    } catch (const std::exception &e) {
        result.error = QString::fromLocal8Bit(e.what());
    }
    if (!result.error.isEmpty())
        result.image = QImage();
    return result;
}

RenderedPhoto render_photo(const QByteArray &path, QSize box, ScaleMode mode, const QByteArray &screen_profile)
{
    const std::unique_ptr<OpenedPhoto> photo = open_photo(path);
    return render_opened(*photo, box, mode, screen_profile);
}
