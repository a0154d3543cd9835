// Weeks of photo changes in minutes, on the decoder's side: N requests
// (default 50,000) through DecoderProcesses as the window makes them, to the
// real decoder parent and a worker of its own each, back to back. The folder
// mixes small and big JPEG, PNG, WebP and BMP photos, damaged files, a file
// replaced while it is read and one rewritten in place; a listing of the
// folder comes now and then, and in each stretch of --every requests a few
// reads hang on a FUSE share that stopped answering, are given up, and end
// when the share comes back.
//
//   decoder_soak [--requests N] [--every N] [--big DIR] [--big-every N] [--decoder PATH]
//
// --big DIR takes the big photos from bench/make_photos.py's folder; without
// it the run makes smaller big ones of its own (3000x2000), quick enough for
// a test; one request in --big-every (default 100) is for a big photo. Prints the figures of this process (the window's side) and of the
// decoder parent at the start, every --every requests (default N/10, at most
// 5,000) and at the end, then each measure's growth per 10,000 requests.
// Exit status 1 when a measure grows past its bound after the first stretch,
// when a stuck read's count does not fall once its share answers, or when a
// photo's outcome differs from its first.

#include "contract/decoder_protocol.h"
#include "contract/folder_listing.h"
#include "process_figures.h"
#include "child_processes/decoder_processes.h"
#include "fuse_share.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

const char *const NAME = "decoder_soak";
// The box a 500x700 window's photo area asks for.
const QSize BOX(500, 700);
// Longer than the biggest photo takes on a busy machine; a request still
// unanswered then is a hang of the run, not of a share.
constexpr int REQUEST_LIMIT_MS = 60000;
// How long the workers of a share that came back get to end, and a sample to
// find the processes at rest: both take milliseconds, a busy machine aside.
constexpr int SETTLE_MS = 30000;

// The bounds, as growth from the figures after the first stretch (the
// warm-up: heaps and arenas take their working size, the decoder's libraries
// their pages) to any later sample, taken at rest: no request in flight, the
// spare worker waiting, no share stuck.
//
// PSS and private memory also count library pages, which move between
// private and shared as other programs on the machine map the same libraries
// (Qt, libvips and their codecs: some 30 MB resident here), so their bound is
// wide; one leaked reply image (500x700 RGB, 1 MB) per hundred requests would
// still cross it within 3,000 requests. Anonymous memory is this process's
// own: the window's side takes a 1 MB reply for most requests, and the heap
// may keep a few of those as free space (glibc raises its mmap threshold to
// the largest block freed), hence 8 MB; the parent allocates nothing per
// request but a hash entry, hence 2 MB. A descriptor, thread or child leaked
// per request or per stretch shows at once: the bounds leave one of slack
// for what the kernel may not yet have closed or reaped.
const Bound GROWTH_BOUNDS[] = {
    {"pss_kb", 32 * 1024, 32 * 1024},      {"private_kb", 32 * 1024, 32 * 1024},
    {"anonymous_kb", 8 * 1024, 2 * 1024},  {"descriptors", 1, 1},
    {"threads", 1, 0},                     {"live_children", 0, 1},
    {"unreaped_children", 1, 1},
};

QImage photo_like(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB888);
    std::mt19937 noise(seed);
    for (int y = 0; y < h; ++y) {
        uchar *row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int n = int(noise() % 24);
            row[3 * x] = uchar((x * 255 / w + n + seed * 40) & 0xff);
            row[3 * x + 1] = uchar((y * 255 / h + n) & 0xff);
            row[3 * x + 2] = uchar(((x + y) / 4 + seed * 17 + n) & 0xff);
        }
    }
    return img;
}

bool save_photo(const QImage &img, const QString &path)
{
    if (path.endsWith(QLatin1String(".webp"))) {
        const QString png = path + QStringLiteral(".png");
        const bool made = img.save(png, "PNG")
                          && QProcess::execute(QStringLiteral("cwebp"), {"-quiet", "-q", "85", png, "-o", path}) == 0;
        QFile::remove(png);
        return made;
    }
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    const char *format = suffix == "jpg" ? "JPEG" : suffix == "bmp" ? "BMP" : "PNG";
    return img.save(path, format, suffix == "jpg" ? 90 : -1);
}

enum class Kind {
    Plain,     // any request gives the first outcome again
    Replaced,  // another file renamed over it as it is read: either file's outcome
    Rewritten, // written again in place as it is read: any outcome, but one
};

struct Photo {
    QByteArray path;
    Kind kind = Kind::Plain;
    bool big = false;
};

// The test folder; empty when it could not be made.
QList<Photo> make_folder(const QString &folder, const QString &big_dir, QString &other_version)
{
    QList<Photo> photos;
    auto add = [&](const QString &name, Kind kind = Kind::Plain, bool big = false) {
        photos.append({QFile::encodeName(QDir(folder).filePath(name)), kind, big});
    };
    int seed = 0;
    for (QSize size : {QSize(320, 240), QSize(800, 600), QSize(1280, 853)})
        for (const char *ending : {"jpg", "png", "webp", "bmp"}) {
            const QString name = QStringLiteral("small_%1x%2.%3").arg(size.width()).arg(size.height()).arg(ending);
            if (!save_photo(photo_like(size.width(), size.height(), ++seed), QDir(folder).filePath(name)))
                return {};
            add(name);
        }
    if (!big_dir.isEmpty()) {
        for (const char *name : {"baseline.jpg", "progressive.jpg", "photo.png", "photo.webp", "photo.bmp"}) {
            const QString from = QDir(big_dir).absoluteFilePath(QLatin1String(name));
            if (!QFile::link(from, QDir(folder).filePath(QStringLiteral("big_") + QLatin1String(name))))
                return {};
            add(QStringLiteral("big_") + QLatin1String(name), Kind::Plain, true);
        }
    } else {
        const QImage big = photo_like(3000, 2000, 99);
        for (const char *ending : {"jpg", "png", "webp", "bmp"}) {
            const QString name = QStringLiteral("big.%1").arg(QLatin1String(ending));
            if (!save_photo(big, QDir(folder).filePath(name)))
                return {};
            add(name, Kind::Plain, true);
        }
    }
    // Damaged: cut short, not a picture, empty, a header with no picture behind it.
    const QByteArray whole = [&] {
        QFile f(QDir(folder).filePath(QStringLiteral("small_800x600.jpg")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QList<std::pair<QString, QByteArray>> damaged = {
        {QStringLiteral("cut_short.jpg"), whole.left(whole.size() / 2)},
        {QStringLiteral("notes.png"), QByteArrayLiteral("these are notes, not a picture\n")},
        {QStringLiteral("empty.webp"), QByteArray()},
        {QStringLiteral("header_only.bmp"), QByteArrayLiteral("BM") + QByteArray(52, '\x7f')},
    };
    for (const auto &[name, bytes] : damaged) {
        QFile f(QDir(folder).filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        add(name);
    }
    // Two versions of one photo, swapped by renaming; and one written over in place.
    other_version = QDir(folder).filePath(QStringLiteral(".other_version.jpg"));
    if (!save_photo(photo_like(640, 480, 50), QDir(folder).filePath(QStringLiteral("replaced.jpg")))
        || !save_photo(photo_like(480, 640, 51), other_version)
        || !save_photo(photo_like(640, 480, 52), QDir(folder).filePath(QStringLiteral("rewritten.png"))))
        return {};
    add(QStringLiteral("replaced.jpg"), Kind::Replaced);
    add(QStringLiteral("rewritten.png"), Kind::Rewritten);
    return photos;
}

// How many workers of the parent wait on the share: in a request its server
// has taken (a listing, which no signal ends), or for the pages of a file
// of the share that a read of theirs asked for.
QList<pid_t> waiting_in_share(pid_t parent, const QString &share)
{
    QList<pid_t> waiting;
    for (pid_t child : children_of(parent)) {
        bool waits = proc_text(child, "stack").contains("request_wait_answer");
        if (process_state(child) == "D") {
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(child));
            for (const QFileInfo &fd : fds.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
                waits = waits || fd.symLinkTarget().startsWith(share + QLatin1Char('/'));
        }
        if (waits)
            waiting.append(child);
    }
    return waiting;
}

// The decoder parent: our child that is not the share's server.
pid_t decoder_parent(pid_t share)
{
    for (pid_t child : children_of(::getpid()))
        if (child != share && process_state(child) != "Z")
            return child;
    return -1;
}

QString outcome_text(const DecoderProcesses::Outcome &outcome, const DecodeRequest &request)
{
    if (const Failure *failure = failed(outcome))
        return QStringLiteral("failure: ") + failure->text;
    const Result<DecodeReply> checked = check_reply(value_of(outcome)->payload, request);
    if (const Failure *fault = failed(checked))
        return QStringLiteral("fault: ") + fault->text;
    if (value_of(checked)->unchanged)
        return QStringLiteral("unchanged");
    const RenderedPhoto &photo = value_of(checked)->photo;
    if (photo.image.isNull())
        return QStringLiteral("error: ") + photo.error;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < photo.image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(photo.image.constScanLine(y)),
                                    photo.image.width() * 3));
    return QStringLiteral("image %1x%2 %3 stamp %4/%5/%6")
        .arg(photo.image.width())
        .arg(photo.image.height())
        .arg(QString::fromLatin1(hash.result().toHex().left(16)))
        .arg(photo.stamp ? photo.stamp->inode : -1)
        .arg(photo.stamp ? photo.stamp->size : -1)
        .arg(photo.stamp ? photo.stamp->modified_ns : -1);
}

class Run
{
public:
    DecoderProcesses processes;
    QElapsedTimer clock;
    qint64 requests = 0;
    quint32 serial = 0;
    QStringList faults; // what went wrong, first ones kept
    DecoderProcesses::Ticket job = 0; // the last request sent

    // Sends a request as the window does; why it was not sent, if it was not.
    std::optional<QString> send(WorkerTask task, const QByteArray &request, qsizetype limit,
                                DecoderProcesses::WhenDone done = {})
    {
        const auto sent = processes.send(task, request, limit, std::move(done));
        if (const Failure *failure = failed(sent))
            return failure->text;
        job = *value_of(sent);
        return std::nullopt;
    }

    void fail(const QString &text)
    {
        if (faults.size() < 20)
            faults.append(text);
        std::printf("%s: FAIL %s\n", NAME, qPrintable(text));
        std::fflush(stdout);
    }

    // Sends one photo request and waits for its outcome; empty when it failed to go out.
    std::optional<QString> decode(const QByteArray &path, std::optional<FileStamp> known = std::nullopt,
                                  const std::function<void()> &meanwhile = {}, RenderedPhoto *kept = nullptr)
    {
        DecodeRequest request{path, BOX, ScaleMode::Fit, known, ++serial, {}};
        std::optional<QString> text;
        const auto take = [&](const DecoderProcesses::Outcome &outcome) {
            text = outcome_text(outcome, request);
            if (const auto *reply = value_of(outcome); kept && reply)
                if (Result<DecodeReply> checked = check_reply(reply->payload, request); value_of(checked))
                    *kept = value_of(checked)->photo;
        };
        ++requests;
        if (std::optional<QString> error = send(WorkerTask::Photo, frame(encode_request(request)), max_reply_frame(request), take))
            return QStringLiteral("not sent: ") + *error;
        if (meanwhile)
            meanwhile();
        wait_for([&] { return text.has_value(); }, REQUEST_LIMIT_MS);
        if (!text) {
            processes.give_up(job, path, DecoderProcesses::GiveUp::TimedOut);
            fail(QStringLiteral("no answer in %1 s for %2").arg(REQUEST_LIMIT_MS / 1000).arg(QString::fromLocal8Bit(path)));
            return QStringLiteral("no answer");
        }
        return text;
    }

    // A request given up at once, as when a display wants another photo.
    void give_up_at_once(const QByteArray &path)
    {
        DecodeRequest request{path, BOX, ScaleMode::Fit, std::nullopt, ++serial, {}};
        ++requests;
        if (!send(WorkerTask::Photo, frame(encode_request(request)), max_reply_frame(request)))
            processes.give_up(job, path, DecoderProcesses::GiveUp::NotWanted);
    }

    std::optional<QString> list(const QString &folder)
    {
        const quint32 asked = ++serial;
        std::optional<QString> text;
        const auto take = [&](const DecoderProcesses::Outcome &outcome) {
            const auto *reply = value_of(outcome);
            if (!reply) {
                text = QStringLiteral("failure: ") + failed(outcome)->text;
                return;
            }
            Result<ListedNames> checked = check_listing_reply(reply->payload, asked);
            if (const Failure *fault = failed(checked)) {
                text = QStringLiteral("fault: ") + fault->text;
                return;
            }
            QList<QByteArray> names = value_of(checked)->names;
            std::sort(names.begin(), names.end());
            text = QStringLiteral("listed %1: %2").arg(value_of(checked)->error).arg(QString::fromLocal8Bit(names.join(' ')));
        };
        ++requests;
        if (std::optional<QString> error = send(WorkerTask::Listing, frame(encode_listing_request(asked, QFile::encodeName(folder))),
                                                MAX_LISTING_REPLY_FRAME, take))
            return QStringLiteral("not sent: ") + *error;
        wait_for([&] { return text.has_value(); }, REQUEST_LIMIT_MS);
        if (!text) {
            processes.give_up(job, QFile::encodeName(folder), DecoderProcesses::GiveUp::TimedOut);
            fail(QStringLiteral("no listing in %1 s of %2").arg(REQUEST_LIMIT_MS / 1000).arg(folder));
        }
        return text;
    }

    bool wait_for(const std::function<bool()> &done, int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(std::max<qint64>(1, deadline.remainingTime())));
        return done();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 total = 50000;
    qint64 every = 0;
    QString big_dir;
    int big_every = 100;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--requests") && i + 1 < argc)
            total = std::max<qint64>(100, std::atoll(argv[++i]));
        else if (!std::strcmp(argv[i], "--every") && i + 1 < argc)
            every = std::max<qint64>(50, std::atoll(argv[++i]));
        else if (!std::strcmp(argv[i], "--big") && i + 1 < argc)
            big_dir = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--big-every") && i + 1 < argc)
            big_every = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--decoder") && i + 1 < argc)
            set_photo_decoder_program(QString::fromLocal8Bit(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--requests N] [--every N] [--big DIR] [--big-every N] [--decoder PATH]\n", NAME);
            return 2;
        }
    }
    if (every == 0)
        every = std::clamp<qint64>(total / 10, 50, 5000);

    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("photos"));
    QDir().mkpath(folder);
    QString other_version;
    const QList<Photo> photos = make_folder(folder, big_dir, other_version);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "%s: cannot make the photos in %s\n", NAME, qPrintable(folder));
        return 2;
    }
    // Two stuck files: a second read of the same one would wait for the
    // first's page, not in the share, and end when given up.
    FuseShare share;
    bool have_share = share.prepare() && QDir(share.source()).mkpath(QStringLiteral("stuck_album"));
    for (const auto &[name, seed] : {std::pair{"stuck_1.jpg", 70}, {"stuck_2.jpg", 72}, {"stuck_album/inside.jpg", 71}})
        have_share = have_share && save_photo(photo_like(320, 240, seed), QDir(share.source()).filePath(QString::fromLatin1(name)));
    if (const QString why = have_share ? share.start() : QStringLiteral("cannot make its folders"); !why.isEmpty()) {
        have_share = false;
        std::printf("%s: no FUSE share here (%s): no read will hang\n", NAME, qPrintable(why));
    }
    const auto mounted = [&](const QString &name) { return QDir(share.mount()).filePath(name); };
    const QList<QByteArray> stuck_photos = {QFile::encodeName(mounted(QStringLiteral("stuck_1.jpg"))),
                                            QFile::encodeName(mounted(QStringLiteral("stuck_2.jpg")))};
    const QString stuck_album = mounted(QStringLiteral("stuck_album"));

    Run run;
    run.clock.start();
    std::mt19937 pick(20261216);
    QHash<QString, QString> first;              // a photo's (or a check's, or a listing's) first outcome
    QHash<QByteArray, FileStamp> stamps;        // of each photo's first image
    QHash<QByteArray, QSet<QString>> versions;  // what a replaced photo may be
    QList<Photo> small, big; // small: every photo but the big ones, damaged and replaced ones too
    for (const Photo &p : photos)
        (p.big ? big : small).append(p);
    const QByteArray replaced = photos[photos.size() - 2].path;
    auto swap_replaced = [&] {
        // Renamed over the photo, as an editor or a sync tool saves: the old
        // file moves aside to be the other version next time.
        const QString aside = other_version + QStringLiteral(".swap");
        QFile::rename(QFile::decodeName(replaced), aside);
        QFile::rename(other_version, QFile::decodeName(replaced));
        QFile::rename(aside, other_version);
    };
    {
        // Either version of the replaced photo, as it decodes when left alone.
        for (int i = 0; i < 2; ++i) {
            RenderedPhoto kept;
            if (std::optional<QString> text = run.decode(replaced, std::nullopt, {}, &kept)) {
                // The stamp differs from one rename to the next; the picture and its size do not.
                versions[replaced].insert(text->section(QLatin1String(" stamp"), 0, 0));
            }
            swap_replaced();
        }
        run.requests = 0;
    }

    pid_t parent = decoder_parent(share.pid());
    const pid_t first_parent = parent;
    // At rest: no request in flight, every worker given up has ended and been
    // reaped, and the spare waits.
    auto settle = [&] {
        const bool settled = run.wait_for(
            [&] {
                const ProcessFigures p = figures_of(parent);
                return p.unreaped_children == 0 && p.live_children == 1 + run.processes.stuck()
                       && run.processes.stuck() == 0;
            },
            SETTLE_MS);
        if (!settled)
            std::printf("%s: not at rest after %d s: %lld stuck\n", NAME, SETTLE_MS / 1000,
                        static_cast<long long>(run.processes.stuck()));
    };
    struct Sample {
        qint64 requests;
        ProcessFigures window, parent;
        qsizetype stuck;
    };
    QList<Sample> samples;
    auto sample = [&] {
        settle();
        parent = decoder_parent(share.pid());
        if (parent != first_parent)
            run.fail(QStringLiteral("the decoder parent was started again (pid %1, then %2)").arg(first_parent).arg(parent));
        QList<pid_t> not_ours;
        if (share.pid() > 0)
            not_ours.append(share.pid());
        Sample s{run.requests, figures_of(::getpid(), not_ours), figures_of(parent), run.processes.stuck()};
        samples.append(s);
        const double seconds = double(run.clock.elapsed()) / 1000;
        print_figures(stdout, NAME, "window side", s.requests, "requests", seconds, s.window);
        print_figures(stdout, NAME, "decoder parent", s.requests, "requests", seconds, s.parent);
        std::printf("%s: %-14s at %7lld requests %8.1f s stuck_workers=%lld\n", NAME, "stuck", static_cast<long long>(s.requests),
                    seconds, static_cast<long long>(s.stuck));
        std::fflush(stdout);
        if (samples.size() < 3)
            return;
        // After the warm-up, against the figures at its end.
        const Sample &base = samples[1];
        for (const QString &past :
             growth_past(GROWTH_BOUNDS, "window side", base.window, s.window, base.parent, s.parent,
                         QStringLiteral("from %1 to %2 requests").arg(base.requests).arg(s.requests)))
            run.fail(past);
        if (s.stuck != 0)
            run.fail(QStringLiteral("%1 workers count as stuck at rest").arg(s.stuck));
    };

    auto compare = [&](const QString &key, const QString &text) {
        auto known = first.find(key);
        if (known == first.end())
            first.insert(key, text);
        else if (*known != text)
            run.fail(QStringLiteral("%1 at request %2: \"%3\", first \"%4\"").arg(key).arg(run.requests).arg(text, *known));
    };

    // A share that stops answering: two photo reads and a listing hang in
    // it and are given up, as the window does at its read timeout, while the
    // other requests go on; then the share comes back and each of them ends.
    auto hang = [&] {
        if (!have_share)
            return;
        int hanging = 0;
        const QString share_folder = share.mount();
        // A worker that has come to wait on the share since the request went out.
        auto new_waiter = [&](const QList<pid_t> &before) {
            return [&, before] {
                const QList<pid_t> now = waiting_in_share(parent, share_folder);
                return std::any_of(now.begin(), now.end(), [&](pid_t w) { return !before.contains(w); });
            };
        };
        for (const QByteArray &stuck_photo : stuck_photos) {
            const QList<pid_t> before = waiting_in_share(parent, share_folder);
            DecodeRequest request{stuck_photo, BOX, ScaleMode::Fit, std::nullopt, ++run.serial, {}};
            ++run.requests;
            if (std::optional<QString> error = run.send(WorkerTask::Photo, frame(encode_request(request)), max_reply_frame(request))) {
                run.fail(QStringLiteral("a read on the share was not sent: ") + *error);
                return;
            }
            ++hanging;
            if (!run.wait_for(new_waiter(before), SETTLE_MS))
                run.fail(QStringLiteral("no worker came to wait in the share's file"));
            run.processes.give_up(run.job, stuck_photo, DecoderProcesses::GiveUp::TimedOut);
        }
        ++run.requests;
        const quint32 asked = ++run.serial;
        const QList<pid_t> before = waiting_in_share(parent, share_folder);
        if (!run.send(WorkerTask::Listing, frame(encode_listing_request(asked, QFile::encodeName(stuck_album))),
                      MAX_LISTING_REPLY_FRAME)) {
            ++hanging;
            if (!run.wait_for(new_waiter(before), SETTLE_MS))
                run.fail(QStringLiteral("no worker came to wait in the share's folder"));
            run.processes.give_up(run.job, QFile::encodeName(stuck_album), DecoderProcesses::GiveUp::TimedOut);
        }
        std::printf("%s: %d reads hang in the share, %lld workers count as stuck\n", NAME, hanging,
                    static_cast<long long>(run.processes.stuck()));
    };
    auto share_comes_back = [&] {
        if (!have_share)
            return;
        share.stop();
        if (!run.wait_for([&] { return run.processes.stuck() == 0; }, SETTLE_MS))
            run.fail(QStringLiteral("%1 workers still count as stuck %2 s after their share answered")
                         .arg(run.processes.stuck())
                         .arg(SETTLE_MS / 1000));
        if (const QString why = share.start(); !why.isEmpty())
            run.fail(QStringLiteral("the share did not come up again: ") + why);
    };

    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> one_in_big(0, big_every - 1);
    sample();
    // In each stretch of `every` requests: the share stops answering halfway
    // and comes back at three quarters, so that every sample finds it answering.
    qint64 next_sample = every, next_hang = every / 2, next_back = every * 3 / 4;
    while (run.requests < total) {
        if (run.requests >= next_sample) {
            sample();
            next_sample += every;
        }
        if (run.requests >= next_hang) {
            hang();
            next_hang += every;
        }
        if (run.requests >= next_back) {
            share_comes_back();
            next_back += every;
        }
        if (run.requests % 250 == 249) {
            if (std::optional<QString> text = run.list(folder))
                compare(QStringLiteral("listing of the folder"), *text);
            continue;
        }
        if (run.requests % 97 == 96) {
            run.give_up_at_once(small[pick() % small.size()].path);
            continue;
        }
        // Big photos take 0.1 to 0.6 s each on a quiet machine, small ones a few ms.
        const Photo &photo = one_in_big(pick) == 0 ? big[pick() % big.size()] : small[pick() % small.size()];
        const bool check = stamps.contains(photo.path) && percent(pick) < 50 && photo.kind == Kind::Plain;
        if (photo.kind == Kind::Replaced) {
            const std::optional<QString> text = run.decode(photo.path, std::nullopt, swap_replaced);
            if (text && !versions[photo.path].contains(text->section(QLatin1String(" stamp"), 0, 0)))
                run.fail(QStringLiteral("%1 replaced while read at request %2: \"%3\", neither version")
                             .arg(QString::fromLocal8Bit(photo.path))
                             .arg(run.requests)
                             .arg(*text));
            continue;
        }
        if (photo.kind == Kind::Rewritten) {
            // Written again in place while the worker reads it: what it
            // decodes depends on how far the write had come, so any outcome
            // is right, as long as one comes.
            run.decode(photo.path, std::nullopt, [&] {
                QFile f(QFile::decodeName(photo.path));
                const QByteArray bytes = [&] {
                    QFile r(QFile::decodeName(photo.path));
                    return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray();
                }();
                if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    f.write(bytes);
            });
            continue;
        }
        RenderedPhoto kept;
        const std::optional<QString> text = run.decode(photo.path, check ? std::optional(stamps[photo.path]) : std::nullopt,
                                                       {}, &kept);
        if (!text)
            continue;
        compare(QString::fromLocal8Bit(photo.path) + (check ? QStringLiteral(" checked") : QString()), *text);
        if (!check && !kept.image.isNull() && kept.stamp && !stamps.contains(photo.path))
            stamps.insert(photo.path, *kept.stamp);
    }
    sample();
    const double seconds = double(run.clock.elapsed()) / 1000;

    // Growth per 10,000 requests, from the end of the warm-up to the end.
    const Sample &base = samples[std::min<qsizetype>(1, samples.size() - 1)];
    const Sample &last = samples.last();
    const double scale = last.requests > base.requests ? 10000.0 / double(last.requests - base.requests) : 0;
    for (auto [process, then, now] : {std::tuple{"window side", &base.window, &last.window},
                                      std::tuple{"decoder parent", &base.parent, &last.parent}}) {
        std::printf("%s: %-14s growth per 10,000 requests (from %lld):", NAME, process, static_cast<long long>(base.requests));
        for (const Measure &m : MEASURES)
            std::printf(" %s=%+.1f", m.name, double(value_of(*now, m) - value_of(*then, m)) * scale);
        std::printf("\n");
    }
    std::printf("%s: %lld requests in %.1f s (%.1f a second), %lld photos, %s\n", NAME,
                static_cast<long long>(last.requests), seconds, double(last.requests) / seconds,
                static_cast<long long>(photos.size()), run.faults.isEmpty() ? "PASS" : "FAIL");
    return run.faults.isEmpty() ? 0 : 1;
}
