// Times a request to the decoder from the window's side: from handing the
// request over to having the checked reply, through DecoderProcesses as the
// window uses it.
//   worker_bench FILE WIDTH HEIGHT [--repeat N] [--gap MS] [--decoder PATH] [--fresh] [--check] [--out OUT.ppm]
// Prints "first_ms=<t>" (the decoder parent started and its first reply),
// then "median_ms=<m> min_ms=<n> max_ms=<x>" over N further requests, each
// to a worker of its own, MS apart (default 200: a display asks for a photo
// some time after the last one, and a worker is set up in between), and
// "cpu_ms=<c>": the processor time of the decoder parent and its workers
// (the spare's set-up included) for each of those requests. With --fresh
// the parent is started anew for each request, as a decoder process that is
// started for the request would be (no cpu_ms then). With --check the
// further requests carry the first reply's file stamp, as a display's does
// for a photo decoded ahead: the photo is checked against its file, not
// decoded. --out writes the first reply's image, as the window got it from
// a worker in its sandbox, as a binary PPM.

#include "contract/decoder_protocol.h"
#include "child_processes/decoder_processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// One request, answered: the time in ms, or a negative number on failure.
// The checked reply's image goes to *image and its file stamp to *stamp
// when they are given.
double time_request(DecoderProcesses &processes, const DecodeRequest &request, QImage *image,
                    std::optional<FileStamp> *stamp)
{
    bool done = false;
    bool good = false;
    const auto take = [&](const DecoderProcesses::Outcome &outcome) {
        done = true;
        if (const auto *reply = value_of(outcome)) {
            const Result<DecodeReply> checked = check_reply(reply->payload, request);
            good = value_of(checked) && (value_of(checked)->unchanged || !value_of(checked)->photo.image.isNull());
            if (good && image)
                *image = value_of(checked)->photo.image;
            if (good && stamp)
                *stamp = value_of(checked)->photo.stamp;
        }
    };
    QElapsedTimer clock;
    clock.start();
    const WorkerTask task = request.known ? WorkerTask::Check : WorkerTask::Photo;
    const auto sent = processes.send(task, frame(encode_request(request)), max_reply_frame(request), take);
    if (const Failure *failure = failed(sent)) {
        std::fprintf(stderr, "worker_bench: %s\n", qPrintable(failure->text));
        return -1;
    }
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return good ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

// Processor ms of the decoder parent (a child of this process) and of its
// workers it has reaped; negative when there is no parent.
double decoder_cpu_ms()
{
    const QString me = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The fields after the name's ')': state, ppid, ... utime is the 14th field in all.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 15 || fields[1] != me.toLatin1())
            continue;
        const double ticks = fields[11].toDouble() + fields[12].toDouble() + fields[13].toDouble() + fields[14].toDouble();
        return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }
    return -1;
}

// Lets the event loop run, asleep but for what comes, for ms.
void idle_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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
        std::fprintf(stderr, "usage: worker_bench FILE WIDTH HEIGHT [--repeat N] [--gap MS] [--decoder PATH] [--fresh] [--check] [--out OUT.ppm]\n");
        return 2;
    }
    DecodeRequest request;
    request.path = argv[1];
    request.box = QSize(std::atoi(argv[2]), std::atoi(argv[3]));
    int repeat = 30;
    int gap_ms = 200;
    bool fresh = false;
    bool check = false;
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
        else if (!std::strcmp(argv[i], "--check"))
            check = true;
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
    }
    std::vector<double> times;
    double first = -1;
    double cpu_before = -1;
    std::optional<FileStamp> stamp;
    auto processes = std::make_unique<DecoderProcesses>();
    for (int i = 0; i <= repeat; ++i) {
        if (fresh && i > 0)
            processes = std::make_unique<DecoderProcesses>();
        if (i > 0)
            idle_for(gap_ms);
        request.serial = quint32(i + 1);
        if (check && i > 0)
            request.known = stamp;
        if (i == 1)
            cpu_before = decoder_cpu_ms();
        QImage image;
        const double ms = time_request(*processes, request, i == 0 && out ? &image : nullptr, i == 0 ? &stamp : nullptr);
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
    // The spare that set itself up after the last request, and the workers
    // not yet reaped, are counted once the parent has them.
    idle_for(gap_ms);
    const double cpu_after = decoder_cpu_ms();
    std::sort(times.begin(), times.end());
    std::printf("first_ms=%.2f median_ms=%.2f min_ms=%.2f max_ms=%.2f", first, times[times.size() / 2], times.front(),
                times.back());
    if (!fresh && cpu_before >= 0 && cpu_after >= 0)
        std::printf(" cpu_ms=%.1f", (cpu_after - cpu_before) / repeat);
    std::printf("\n");
    return 0;
}
