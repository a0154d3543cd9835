// Weeks of photo changes in minutes, on the window's side: the application
// object on Qt's offscreen platform makes N moves (default 50,000): slideshow
// ticks and arrow keys both ways, a key now and then arriving in the middle
// of a fade, over a folder of 40 photos and one the decoder answers wrongly.
// A stand-in decoder answers every photo at once with a small image, so that
// what is measured is the window's own: the photo list, the photos held
// ahead, the change of photo and the processes it keeps.
//
//   frame_soak DECODER [--moves N] [--every N]
//
// DECODER is tests/tools/hostile_decoder.cpp's program; it is run under the
// name that makes it answer "bad" photos with a reply that breaks the
// contract. Prints the figures of this process and of the decoder parent
// every --every moves (default N/10, at most 5,000), and each measure's
// growth per 10,000 moves. Exit status 1 when a measure grows past its
// bound, or when more than the shown photo and its two neighbours are held.

#include "process_figures.h"
#include "shell/photo_frame.h"
#include "slideshow/fade_shape.h"
#include "child_processes/decoder_processes.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

const char *const NAME = "frame_soak";
constexpr int PHOTOS = 40;
// The stand-in's name says how it answers photos named "bad".
const char *const STAND_IN_NAME = "unchanged-without-stamp";

qint64 rests_left_out = 0;

// The bounds, as growth from the figures after the first stretch to any
// later sample, each taken between moves. The window's side holds the shown
// photo and two decoded ahead, all 500x700 at most; its heap may keep a few
// freed images as free space, and library pages move between private and
// shared with what else runs on the machine (Qt: some 15 MB resident here):
// one pixmap leaked per hundred moves (1.4 MB) would cross 16 MB within
// 1,200 moves. The stand-in parent allocates nothing per request. A
// descriptor, thread or child leaked per move shows at once.
const Bound GROWTH_BOUNDS[] = {
    {"pss_kb", 24 * 1024, 8 * 1024},      {"private_kb", 24 * 1024, 8 * 1024},
    {"anonymous_kb", 16 * 1024, 2 * 1024}, {"descriptors", 1, 1},
    {"threads", 1, 0},                     {"live_children", 0, 1},
    {"unreaped_children", 1, 1},
};

} // namespace

// The fade's steps all run, each setting the opacity, painting and handling
// input as it would; only the rest each step takes (FADE_STEP_REST_MS) is
// left out, counted here, so that 50,000 moves take minutes rather than over
// three hours. Nothing else in the program sleeps on this call.
void QThread::msleep(unsigned long)
{
    ++rests_left_out;
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says at every fade step that it cannot show opacity.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && !text.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DECODER [--moves N] [--every N]\n", NAME);
        return 2;
    }
    qint64 total = 50000;
    qint64 every = 0;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--moves") && i + 1 < argc)
            total = std::max<qint64>(100, std::atoll(argv[++i]));
        else if (!std::strcmp(argv[i], "--every") && i + 1 < argc)
            every = std::max<qint64>(50, std::atoll(argv[++i]));
    }
    if (every == 0)
        every = std::clamp<qint64>(total / 10, 50, 5000);

    QTemporaryDir work;
    const QString stand_in = work.filePath(QLatin1String(STAND_IN_NAME));
    if (!QFile::link(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath(), stand_in))
        return 2;
    set_photo_decoder_program(stand_in);
    const QString photos = work.filePath(QStringLiteral("photos"));
    QDir().mkpath(photos);
    // The stand-in never reads them: names are enough.
    for (int i = 0; i < PHOTOS; ++i)
        QFile(QDir(photos).filePath(QStringLiteral("photo_%1.jpg").arg(i, 3, 10, QLatin1Char('0')))).open(QIODevice::WriteOnly);
    QFile(QDir(photos).filePath(QStringLiteral("photo_020_bad.jpg"))).open(QIODevice::WriteOnly);
    const QString config = work.filePath(CONFIG_FILE);
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        // An interval no tick reaches: the run makes the ticks itself.
        file.write(QJsonDocument(QJsonObject{{"last_folder", photos},
                                             {"show_help_on_start", false},
                                             {"geometry", "500x700+100+100"},
                                             {"delay", 100'000'000}})
                       .toJson());
    }

    // What the window prints, one line for each photo it could not show, goes
    // to a file of its own: only the photo the stand-in answers wrongly may be
    // named there. The figures go where standard output went.
    QTemporaryFile window_lines;
    if (!window_lines.open())
        return 2;
    std::fflush(stdout);
    std::FILE *report = ::fdopen(::dup(1), "w");
    ::dup2(window_lines.handle(), 1);
    qint64 lines_read = 0;

    QElapsedTimer clock;
    clock.start();
    auto root = std::make_unique<QMainWindow>();
    auto frame = std::make_unique<SebomPhotoFrame>(root.get(), config);
    if (frame->image_files.size() != PHOTOS + 1) {
        std::fprintf(stderr, "%s: the folder listed %lld photos\n", NAME, static_cast<long long>(frame->image_files.size()));
        return 1;
    }

    QStringList faults;
    auto fail = [&](const QString &text) {
        if (faults.size() < 20)
            faults.append(text);
        std::fprintf(report, "%s: FAIL %s\n", NAME, qPrintable(text));
        std::fflush(report);
    };
    auto parent_pid = [] {
        const QList<pid_t> children = children_of(::getpid());
        return children.isEmpty() ? pid_t(-1) : children.first();
    };
    const pid_t first_parent = parent_pid();
    struct Sample {
        qint64 moves;
        ProcessFigures window, parent;
    };
    QList<Sample> samples;
    qint64 moves = 0;
    auto sample = [&] {
        // Between moves the photos ahead may still be on their way: wait
        // until the stand-in has answered them, the spare waits and the
        // parent has waited for the workers that ended (it does so as it
        // wakes; a worker that is never waited for stays past the deadline).
        // The sample is the reading that found it settled: the parent runs
        // on its own, and a second reading could catch it forking the next
        // spare before the last one has gone.
        const QDeadlineTimer deadline(30000);
        ProcessFigures parent;
        const auto settled = [&] {
            parent = figures_of(parent_pid());
            return !frame->prepared.busy() && parent.live_children == 1 && parent.unreaped_children == 0;
        };
        while (!settled() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (parent_pid() != first_parent)
            fail(QStringLiteral("the decoder parent was started again (pid %1, then %2)").arg(first_parent).arg(parent_pid()));
        Sample s{moves, figures_of(::getpid()), parent};
        samples.append(s);
        const double seconds = double(clock.elapsed()) / 1000;
        print_figures(report, NAME, "window", moves, "moves", seconds, s.window);
        print_figures(report, NAME, "decoder parent", moves, "moves", seconds, s.parent);
        std::fprintf(report, "%s: %-14s at %7lld moves held=%lld stuck_workers=%lld fade_rests_left_out=%lld\n", NAME, "photos",
                    static_cast<long long>(moves), static_cast<long long>(frame->prepared.held()),
                    static_cast<long long>(frame->decoders.stuck()), static_cast<long long>(rests_left_out));
        std::fflush(report);
        std::fflush(stdout);
        QFile lines(window_lines.fileName());
        if (lines.open(QIODevice::ReadOnly) && lines.seek(lines_read)) {
            const QByteArray text = lines.readAll();
            lines_read += text.size();
            for (const QByteArray &line : text.split('\n'))
                if (!line.isEmpty() && !line.contains("_bad.jpg"))
                    fail(QStringLiteral("a photo the stand-in answers was not shown: ") + QString::fromUtf8(line));
        }
        if (samples.size() < 3)
            return;
        const Sample &base = samples[1];
        for (const QString &past :
             growth_past(GROWTH_BOUNDS, "window", base.window, s.window, base.parent, s.parent,
                         QStringLiteral("from %1 to %2 moves").arg(base.moves).arg(s.moves)))
            fail(past);
    };

    std::mt19937 pick(20261216);
    std::uniform_int_distribution<int> percent(0, 99);
    sample();
    while (moves < total && faults.size() < 20) {
        const int p = percent(pick);
        // A key that comes while the fade runs: it nests a fade, or is dropped.
        if (p % 10 == 0)
            QCoreApplication::postEvent(root.get(), new QKeyEvent(QEvent::KeyPress, p < 50 ? Qt::Key_Right : Qt::Key_Left,
                                                                  Qt::NoModifier));
        if (p < 40) {
            frame->auto_slide();
        } else {
            QKeyEvent key(QEvent::KeyPress, p < 75 ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
            QCoreApplication::sendEvent(root.get(), &key);
        }
        ++moves;
        if (frame->prepared.held() > 3)
            fail(QStringLiteral("%1 photos held after move %2").arg(frame->prepared.held()).arg(moves));
        if (frame->change.fade_depth != 0)
            fail(QStringLiteral("a fade still runs after move %1").arg(moves));
        if (frame->current_image.isNull() && !frame->image_files[frame->index].contains("bad"))
            fail(QStringLiteral("nothing shown after move %1").arg(moves));
        if (moves % every == 0)
            sample();
    }
    if (samples.last().moves != moves)
        sample();
    const double seconds = double(clock.elapsed()) / 1000;
    const Sample &base = samples[std::min<qsizetype>(1, samples.size() - 1)];
    const Sample &last = samples.last();
    const double scale = last.moves > base.moves ? 10000.0 / double(last.moves - base.moves) : 0;
    for (auto [process, then, now] :
         {std::tuple{"window", &base.window, &last.window}, std::tuple{"decoder parent", &base.parent, &last.parent}}) {
        std::fprintf(report, "%s: %-14s growth per 10,000 moves (from %lld):", NAME, process, static_cast<long long>(base.moves));
        for (const Measure &m : MEASURES)
            std::fprintf(report, " %s=%+.1f", m.name, double(value_of(*now, m) - value_of(*then, m)) * scale);
        std::fprintf(report, "\n");
    }
    std::fprintf(report, "%s: %lld moves in %.1f s (%.1f a second), fade rests left out %lld (%.0f s of %d ms), %s\n", NAME,
                static_cast<long long>(moves), seconds, double(moves) / seconds, static_cast<long long>(rests_left_out),
                double(rests_left_out) * FADE_STEP_REST_MS / 1000, FADE_STEP_REST_MS, faults.isEmpty() ? "PASS" : "FAIL");
    frame.reset();
    root.reset();
    return faults.isEmpty() ? 0 : 1;
}
