// Times a request to the decoder from the window's side: from handing the
// request over to having the checked reply, through DecoderProcesses as the
// window uses it.
//   worker_bench FILE WIDTH HEIGHT [--repeat N] [--gap MS] [--decoder PATH] [--fresh]
// Prints "first_ms=<t>" (the decoder parent started and its first reply),
// then "median_ms=<m> min_ms=<n> max_ms=<x>" over N further requests, each
// to a worker of its own, MS apart (default 200: a display asks for a photo
// some time after the last one, and a worker is set up in between). With
// --fresh the parent is started anew for each request, as a decoder process
// that is started for the request would be.

#include "contract/decoder_protocol.h"
#include "helpers/decoder_processes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One request, answered: the time in ms, or a negative number on failure.
double time_request(DecoderProcesses &processes, const DecodeRequest &request)
{
    bool done = false;
    bool good = false;
    const auto take = [&](const DecoderProcesses::Outcome &outcome) {
        done = true;
        if (const auto *reply = std::get_if<DecoderProcesses::Reply>(&outcome)) {
            const Result<DecodeReply> checked = check_reply(reply->payload, request);
            good = value_of(checked) && !value_of(checked)->photo.image.isNull();
        }
    };
    QElapsedTimer clock;
    clock.start();
    const auto sent = processes.send(WorkerTask::Photo, frame(encode_request(request)), max_reply_frame(request), take);
    if (const auto *failure = std::get_if<Failure>(&sent)) {
        std::fprintf(stderr, "worker_bench: %s\n", qPrintable(failure->text));
        return -1;
    }
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return good ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: worker_bench FILE WIDTH HEIGHT [--repeat N] [--decoder PATH] [--fresh]\n");
        return 2;
    }
    DecodeRequest request;
    request.path = argv[1];
    request.box = QSize(std::atoi(argv[2]), std::atoi(argv[3]));
    int repeat = 30;
    int gap_ms = 200;
    bool fresh = false;
    for (int i = 4; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--decoder") && i + 1 < argc)
            set_photo_decoder_program(QString::fromLocal8Bit(argv[++i]));
        else if (!std::strcmp(argv[i], "--gap") && i + 1 < argc)
            gap_ms = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--fresh"))
            fresh = true;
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
        const double ms = time_request(*processes, request);
        if (ms < 0)
            return 1;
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
