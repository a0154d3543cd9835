// Any file in the photo folder reaches render_photo: a photo cut short by a
// failed copy, a damaged card, or something made to harm. Whatever the bytes,
// the answer must be a picture that fits the box or an error text, never both
// and never neither, and nothing may read or write memory it does not own.

// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips.h>

#include "decoder/loaders/photo_decoder.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray input_path;

[[noreturn]] void fail(const char *what, QSize box, ScaleMode mode, const RenderedPhoto &photo)
{
    std::fprintf(stderr, "%s (box %dx%d, %s): image %dx%d, error \"%s\"\n", what, box.width(), box.height(),
                 mode == ScaleMode::Fit ? "fit" : "fill", photo.image.width(), photo.image.height(),
                 photo.error.toUtf8().constData());
    std::abort();
}

void remove_input()
{
    ::unlink(input_path.constData());
}

bool write_input(const uint8_t *data, size_t size)
{
    int fd = ::open(input_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= size_t(n);
    }
    ::close(fd);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static int app_argc = 1;
    static char *app_argv[] = {(*argv)[0], nullptr};
    static QCoreApplication app(app_argc, app_argv);
    (void)argc;
    // Qt's image reader reports refusals on its own channel too; the error text is what we check.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    init_photo_decoder((*argv)[0]);
    // One worker thread: the same bytes take the same path every time, so a
    // finding can be replayed.
    vips_concurrency_set(1);
    input_path = QFile::encodeName(QDir::temp().filePath(QStringLiteral("sebom-fuzz-photo-%1").arg(::getpid())));
    std::atexit(remove_input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!write_input(data, size))
        std::abort();
    // Boxes smaller than the seeds, so that shrink-on-load, cropping and the
    // final resize all run; one wide and one tall so both crop directions do.
    static const std::pair<QSize, ScaleMode> renders[] = {{{7, 5}, ScaleMode::Fit}, {{30, 4}, ScaleMode::Fill},
                                                          {{3, 40}, ScaleMode::Fill}};
    for (auto [box, mode] : renders) {
        RenderedPhoto photo = render_photo(input_path, box, mode);
        if (photo.image.isNull() == photo.error.isEmpty())
            fail("a picture and an error together, or neither", box, mode, photo);
        if (photo.image.isNull())
            continue;
        if (photo.image.format() != QImage::Format_RGB888)
            fail("not 8-bit RGB", box, mode, photo);
        QSize size = photo.image.size();
        if (mode == ScaleMode::Fill ? size != box
                                    : size.width() > box.width() || size.height() > box.height() || size.isEmpty())
            fail("the picture does not fit the box", box, mode, photo);
        // Read every pixel: a buffer shorter than the picture claims is then
        // caught by the address sanitizer.
        unsigned sum = 0;
        for (int y = 0; y < size.height(); ++y) {
            const uchar *row = photo.image.constScanLine(y);
            for (int x = 0; x < size.width() * 3; ++x)
                sum += row[x];
        }
        volatile unsigned sink = sum;
        (void)sink;
    }
    return 0;
}
