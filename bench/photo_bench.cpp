// Times the function the program uses to turn a photo into the displayed image.
//   photo_bench FILE WIDTH HEIGHT fit|fill [--repeat N] [--out OUT.ppm] [--sandbox]
// Prints: "<file> <mode> <w>x<h> median_ms=<m> min_ms=<n> times_ms=<t1>,<t2>,...", the
// times in the order they were taken. With --sandbox it first locks itself in
// as a decoder worker does: the parent's rules, the photo opened, then the
// worker's (no --out then); it adds "sandbox_ms=<t>", what locking in took.
//   photo_bench FILE --inflate [--repeat N]
// Times zlib alone inflating a PNG's image data, the floor of any PNG
// decoder: its IDAT chunks are gathered first, untimed, and inflated into a
// small buffer used over and over, so that no page of the output is ever
// new. Prints "<file> inflate median_ms=<m> min_ms=<n> times_ms=...".

#include "decoder/loaders/photo_decoder.h"
#include "decoder/process/sandbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <zlib.h>

static int usage()
{
    std::fprintf(stderr, "usage: photo_bench FILE WIDTH HEIGHT fit|fill [--repeat N] [--out OUT.ppm] [--sandbox]\n"
                         "       photo_bench FILE --inflate [--repeat N]\n");
    return 2;
}

static void print_times(const std::vector<double> &times)
{
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("median_ms=%.2f min_ms=%.2f times_ms=", sorted[sorted.size() / 2], sorted.front());
    for (size_t i = 0; i < times.size(); ++i)
        std::printf("%s%.2f", i ? "," : "", times[i]);
}

// The image data of a PNG: its IDAT chunks' contents, one after another.
static QByteArray idat_data(const QByteArray &png)
{
    QByteArray data;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        if (length > png.size() - at - 12)
            break;
        if (png.mid(at + 4, 4) == "IDAT")
            data += png.mid(at + 8, length);
        at += 12 + length;
    }
    return data;
}

// Milliseconds zlib takes to inflate data whole, checksum and all; negative
// when the data is no whole zlib stream.
static double inflate_ms(const QByteArray &data)
{
    static std::vector<Bytef> out(256 * 1024);
    const auto start = std::chrono::steady_clock::now();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return -1;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
    }
    inflateEnd(&stream);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return status == Z_STREAM_END ? ms : -1;
}

static int inflate_only(const char *path, int repeat)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return usage();
    const QByteArray data = idat_data(file.readAll());
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        times.push_back(inflate_ms(data));
        if (times.back() < 0) {
            std::fprintf(stderr, "photo_bench: %s: no whole zlib stream in its IDAT chunks\n", path);
            return 1;
        }
    }
    std::printf("%s inflate ", path);
    print_times(times);
    std::printf("\n");
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc >= 3 && !std::strcmp(argv[2], "--inflate")) {
        if (argc == 3)
            return inflate_only(argv[1], 1);
        if (argc == 5 && !std::strcmp(argv[3], "--repeat"))
            return inflate_only(argv[1], std::max(1, std::atoi(argv[4])));
        return usage();
    }
    if (argc < 5)
        return usage();
    QByteArray path = argv[1];
    QSize box(std::atoi(argv[2]), std::atoi(argv[3]));
    QByteArray mode_name = argv[4];
    if (box.isEmpty() || (mode_name != "fit" && mode_name != "fill"))
        return usage();
    int repeat = 1;
    const char *out = nullptr;
    bool sandbox = false;
    for (int i = 5; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (!std::strcmp(argv[i], "--sandbox"))
            sandbox = true;
        else
            return usage();
    }
    if (sandbox && out) // the sandbox lets no file grow
        return usage();
    init_photo_decoder(argv[0]);
    ScaleMode mode = mode_name == "fill" ? ScaleMode::Fill : ScaleMode::Fit;
    double sandbox_ms = -1;
    std::unique_ptr<OpenedPhoto> opened;
    if (sandbox) {
        auto start = std::chrono::steady_clock::now();
        SandboxOutcome outcome = enter_parent_sandbox();
        opened = open_photo(path);
        if (!failed(outcome))
            outcome = enter_worker_sandbox();
        sandbox_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (const Failure *failure = failed(outcome)) {
            std::fprintf(stderr, "photo_bench: %s\n", failure->text.toUtf8().constData());
            return 1;
        }
    }

    std::vector<double> times;
    RenderedPhoto photo;
    for (int i = 0; i < repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        photo = opened ? render_opened(*opened, box, mode) : render_photo(path, box, mode);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (photo.image.isNull()) {
            std::fprintf(stderr, "photo_bench: %s\n", photo.error.toUtf8().constData());
            return 1;
        }
    }
    std::printf("%s %s %dx%d ", path.constData(), mode_name.constData(), photo.image.width(), photo.image.height());
    print_times(times);
    if (sandbox)
        std::printf(" sandbox_ms=%.2f", sandbox_ms);
    std::printf("\n");
    if (out) {
        QFile file(QString::fromLocal8Bit(out));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        const QImage &img = photo.image;
        file.write(QByteArray("P6\n") + QByteArray::number(img.width()) + ' ' + QByteArray::number(img.height())
                   + "\n255\n");
        for (int y = 0; y < img.height(); ++y)
            file.write(reinterpret_cast<const char *>(img.constScanLine(y)), qsizetype(img.width()) * 3);
    }
    return 0;
}
