// Times a request to the decoder from the window's side: from handing the
// request over to having the checked reply, through DecoderProcesses as the
// window uses it.
//   worker_bench FILE WIDTH HEIGHT [--repeat N] [--gap MS] [--decoder PATH] [--fresh] [--out OUT.ppm]
// Prints "first_ms=<t>" (the decoder parent started and its first reply),
// then "median_ms=<m> min_ms=<n> max_ms=<x>" over N further requests, each
// to a worker of its own, MS apart (default 200: a display asks for a photo
// some time after the last one, and a worker is set up in between). With
// --fresh the parent is started anew for each request, as a decoder process
// that is started for the request would be. --out writes the first reply's
// image, as the window got it from a worker in its sandbox, as a binary PPM.

#include "contract/decoder_protocol.h"
#include "helpers/decoder_processes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One request, answered: the time in ms, or a negative number on failure.
// The checked reply's image goes to *image when it is given.
double time_request(DecoderProcesses &processes, const DecodeRequest &request, QImage *image)
{
    bool done = false;
    bool good = false;
    const auto take = [&](const DecoderProcesses::Outcome &outcome) {
        done = true;
        if (const auto *reply = value_of(outcome)) {
            const Result<DecodeReply> checked = check_reply(reply->payload, request);
            good = value_of(checked) && !value_of(checked)->photo.image.isNull();
            if (good && image)
                *image = value_of(checked)->photo.image;
        }
    };
    QElapsedTimer clock;
    clock.start();
    const auto sent = processes.send(WorkerTask::Photo, frame(encode_request(request)), max_reply_frame(request), take);
    if (const Failure *failure = failed(sent)) {
        std::fprintf(stderr, "worker_bench: %s\n", qPrintable(failure->text));
        return -1;
    }
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return good ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

bool write_ppm(const char *path, const QImage &rgb)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray("P6\n") + QByteArray::number(rgb.width()) + ' ' + QByteArray::number(rgb.height()) + "\n255\n");
    for (int y = 0; y < rgb.height(); ++y)
        file.write(reinterpret_cast<const char *>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    return file.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: worker_bench FILE WIDTH HEIGHT [--repeat N] [--gap MS] [--decoder PATH] [--fresh] [--out OUT.ppm]\n");
        return 2;
    }
    DecodeRequest request;
    request.path = argv[1];
    request.box = QSize(std::atoi(argv[2]), std::atoi(argv[3]));
    int repeat = 30;
    int gap_ms = 200;
    bool fresh = false;
    const char *out = nullptr;
    for (int i = 4; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--decoder") && i + 1 < argc)
            set_photo_decoder_program(QString::fromLocal8Bit(argv[++i]));
        else if (!std::strcmp(argv[i], "--gap") && i + 1 < argc)
            gap_ms = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--fresh"))
            fresh = true;
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
    }
    std::vector<double> times;
    double first = -1;
    auto processes = std::make_unique<DecoderProcesses>();
    for (int i = 0; i <= repeat; ++i) {
        if (fresh && i > 0)
            processes = std::make_unique<DecoderProcesses>();
        if (i > 0) {
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < gap_ms)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(gap_ms - pause.elapsed()));
        }
        request.serial = quint32(i + 1);
        QImage image;
        const double ms = time_request(*processes, request, i == 0 && out ? &image : nullptr);
        if (ms < 0)
            return 1;
        if (i == 0 && out && !write_ppm(out, image.convertToFormat(QImage::Format_RGB888))) {
            std::fprintf(stderr, "worker_bench: cannot write %s\n", out);
            return 1;
        }
        if (i == 0)
            first = ms;
        else
            times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("first_ms=%.2f median_ms=%.2f min_ms=%.2f max_ms=%.2f\n", first, times[times.size() / 2], times.front(),
                times.back());
    return 0;
}
