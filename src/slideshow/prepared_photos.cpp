#include "slideshow/prepared_photos.h"
#include "contract/decoder_protocol.h"
#include "slideshow/photo_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *const DECODER_NAME = "sebom_photo_decoder";

QString &decoder_override()
{
    static QString path;
    return path;
}

RenderedPhoto failure(const QString &text)
{
    RenderedPhoto photo;
    photo.error = text;
    return photo;
}

// What the decoder keeps of our environment: nothing that reaches the
// display, the session bus, an agent or the user's files, only what the
// sanitizers of a test build read.
QList<QByteArray> decoder_environment()
{
    QList<QByteArray> kept;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        for (const char *name : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
            if (text.startsWith(name))
                kept.append(text);
    }
    return kept;
}

QString timed_out_text()
{
    return QStringLiteral("read timed out: no answer from the file in %1 s").arg(READ_TIMEOUT_MS / 1000);
}

} // namespace

QString photo_decoder_program()
{
    if (!decoder_override().isEmpty())
        return decoder_override();
    const QDir dir(QCoreApplication::applicationDirPath());
    const QString beside = dir.filePath(QLatin1String(DECODER_NAME));
    const QString installed = dir.filePath(QStringLiteral("../libexec/sebom-photo-frame/") + QLatin1String(DECODER_NAME));
    if (!QFileInfo(beside).isExecutable() && QFileInfo(installed).isExecutable())
        return QDir::cleanPath(installed);
    return beside;
}

void set_photo_decoder_program(const QString &path)
{
    decoder_override() = path;
}

PreparedPhotos::PreparedPhotos()
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] { give_up(); });
}

PreparedPhotos::~PreparedPhotos()
{
    if (pid > 0) {
        // An idle decoder ends at once; one stuck in a read is left to the system.
        const pid_t child = pid;
        stop_process();
        for (int i = 0; i < 200 && ::waitpid(child, nullptr, WNOHANG) == 0; ++i)
            ::usleep(1000);
    }
    reap_abandoned();
}

void PreparedPhotos::warm_up()
{
    if (pid < 0)
        start_process();
}

PreparedPhotos::Entry *PreparedPhotos::find(const PhotoKey &key)
{
    for (Entry &entry : entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

void PreparedPhotos::want(const PhotoKey &key)
{
    Entry *entry = find(key);
    if (entry && entry->wanted)
        return;
    // Photos scaled for another box or mode, or in another screen's colours, will not be shown any more.
    entries.removeIf([&](const Entry &e) {
        return e.key.box != key.box || e.key.mode != key.mode || e.key.screen_profile != key.screen_profile;
    });
    // Only the latest display counts: an earlier one has moved on.
    for (Entry &e : entries)
        e.wanted = false;
    entry = find(key);
    if (!entry) {
        entries.prepend(Entry{key, std::nullopt, false, false});
        entry = &entries.first();
    }
    entry->wanted = true;
    entry->fresh = false;
    // A display never waits behind a photo decoded ahead: that decoder is
    // given up at once, and the photo asked for again after this one. A
    // fresh decoder starts within the fade-out, while the decode given up
    // could take a second or more.
    if (in_flight && holds_up_a_display())
        give_up_work_ahead();
    start_next();
    arm_deadline();
}

std::optional<RenderedPhoto> PreparedPhotos::take(const PhotoKey &key)
{
    Entry *entry = find(key);
    if (!entry || !entry->wanted || !entry->fresh || !entry->photo)
        return std::nullopt;
    entry->wanted = false;
    entry->fresh = false;
    return entry->photo;
}

void PreparedPhotos::keep_only(const PhotoKey &shown, const QList<PhotoKey> &ahead)
{
    QList<Entry> kept;
    QList<PhotoKey> keys{shown};
    keys += ahead;
    for (const PhotoKey &key : keys) {
        if (std::any_of(kept.begin(), kept.end(), [&](const Entry &e) { return e.key == key; }))
            continue;
        if (Entry *entry = find(key))
            kept.append(std::move(*entry));
        else if (!(key == shown))
            kept.append(Entry{key, std::nullopt, false, false});
        if (!kept.isEmpty()) {
            kept.last().wanted = false;
            kept.last().fresh = false;
        }
    }
    entries = std::move(kept);
    start_next();
}

void PreparedPhotos::start_next()
{
    if (in_flight)
        return;
    reap_abandoned();
    Entry *next = nullptr;
    for (Entry &entry : entries)
        if (entry.wanted && !entry.fresh) {
            next = &entry;
            break;
        }
    for (Entry &entry : entries)
        if (!next && !entry.photo)
            next = &entry;
    if (!next)
        return;

    in_flight = next->key;
    // A file whose last read is still stuck would only hold another process.
    for (const Abandoned &a : std::as_const(abandoned))
        if (a.path == next->key.path)
            return finish(failure(timed_out_text()));

    sent = DecodeRequest{next->key.path, next->key.box, next->key.mode, std::nullopt, 0, next->key.screen_profile};
    if (next->photo)
        sent.known = next->photo->stamp;
    sent.serial = ++last_serial;
    const QByteArray bytes = frame(encode_request(sent));
    // A decoder that has ended since its last reply is started again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pid < 0) {
            // Each decoder stuck in a dead share holds a process; keep their number bounded.
            if (stuck_decoders() >= MAX_STUCK_DECODERS)
                return finish(failure(
                    QStringLiteral("not read: %1 earlier reads still hang on files that do not answer").arg(MAX_STUCK_DECODERS)));
            const QString error = start_process();
            if (!error.isEmpty())
                return finish(failure(error));
        }
        if (::send(socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size()) {
            in_flight_for.start();
            arm_deadline();
            return;
        }
        stop_process();
    }
    finish(failure(QStringLiteral("the photo decoder does not take requests")));
}

QString PreparedPhotos::start_process()
{
    const QByteArray program = QFile::encodeName(photo_decoder_program());
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return QStringLiteral("cannot start the photo decoder: ") + QString::fromLocal8Bit(std::strerror(errno));
    // The decoder gets its socket as standard input and output, and our
    // standard error only to say why it could not lock itself in; it puts
    // /dev/null there before it reads a request. No other descriptor of ours
    // reaches it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A session of its own: no controlling terminal to push keys into.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    // What the decoder can say on standard error, it says once per run.
    char quiet[] = "--quiet";
    char *argv[] = {const_cast<char *>(program.constData()), started_one ? quiet : nullptr, nullptr};
    QList<QByteArray> environment = decoder_environment();
    QList<char *> envp;
    for (QByteArray &entry : environment)
        envp.append(entry.data());
    envp.append(nullptr);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, program.constData(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (error != 0) {
        ::close(pair[0]);
        return QStringLiteral("cannot start the photo decoder: [Errno %1] %2: '%3'")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)), QString::fromLocal8Bit(program));
    }
    pid = child;
    started_one = true;
    socket = pair[0];
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    notifier = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { read_replies(); });
    received.clear();
    return {};
}

// Ends the decoder process without waiting for it: one stuck in a read of a
// share that stopped answering cannot end until the read returns.
// A process already reaped is never signalled: its number may be another's by now.
void PreparedPhotos::stop_process(const QByteArray &stuck_path, bool reaped)
{
    if (pid < 0)
        return;
    delete notifier;
    notifier = nullptr;
    ::close(socket);
    socket = -1;
    if (!reaped) {
        ::kill(pid, SIGKILL);
        abandoned.append({pid, stuck_path});
    }
    pid = -1;
    received.clear();
}

void PreparedPhotos::reap_abandoned()
{
    abandoned.removeIf([](const Abandoned &a) { return ::waitpid(a.pid, nullptr, WNOHANG) != 0; });
}

// Decoders given up while reading a file: those are the ones that can stay
// stuck in the kernel for as long as the file does not answer.
qsizetype PreparedPhotos::stuck_decoders() const
{
    return std::count_if(abandoned.begin(), abandoned.end(), [](const Abandoned &a) { return !a.path.isEmpty(); });
}

void PreparedPhotos::read_replies()
{
    // Never more than the largest valid answer to the request in flight is
    // held: a decoder that writes without end is cut off there.
    const qsizetype limit = in_flight ? max_reply_frame(sent) : 0;
    char chunk[65536];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(socket, chunk, size_t(std::min<qsizetype>(sizeof chunk, limit + 1 - received.size())));
        if (n > 0) {
            received.append(chunk, n);
            if (!in_flight)
                return refuse_reply(QStringLiteral("%1 bytes that nothing asked for").arg(received.size()));
            if (received.size() > limit)
                return refuse_reply(QStringLiteral("more than the %1 bytes its answer can take").arg(limit));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true;
        break;
    }

    // A whole reply counts, even when the decoder ended straight after it.
    std::optional<DecodeReply> reply;
    if (in_flight) {
        bool refused = false;
        if (std::optional<QByteArray> payload = take_frame(received, limit - 4, &refused)) {
            CheckedReply checked = check_reply(*payload, sent);
            if (!checked.reply)
                return refuse_reply(checked.fault);
            if (!received.isEmpty())
                return refuse_reply(QStringLiteral("more than one reply to one request"));
            reply = std::move(checked.reply);
        } else if (refused) {
            return refuse_reply(QStringLiteral("a reply that claims more than the %1 bytes its answer can take").arg(limit - 4));
        }
    }

    if (ended) {
        // The decoder ended: a photo that crashes it fails like any bad photo.
        int status = 0;
        const bool reaped = ::waitpid(pid, &status, WNOHANG) == pid;
        stop_process({}, reaped);
        if (!reply && in_flight) {
            QString text = QStringLiteral("the photo decoder stopped on this photo");
            if (reaped && WIFSIGNALED(status))
                text += QStringLiteral(" (signal %1: %2)")
                            .arg(WTERMSIG(status))
                            .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
            else if (reaped && WIFEXITED(status) && WEXITSTATUS(status) == DECODER_UNCONFINED_STATUS)
                text = QStringLiteral("the photo decoder cannot lock itself in, so it decodes nothing "
                                      "(it said why on standard error)");
            return finish(failure(text));
        }
    }
    if (reply) {
        if (!reply->photo.error.isEmpty())
            reply->photo.error = printable_text(reply->photo.error);
        finish(reply->photo, reply->unchanged);
    }
}

// A reply that breaks the contract ends its decoder, and fails the photo it
// was for like a crash does.
void PreparedPhotos::refuse_reply(const QString &fault)
{
    stop_process();
    if (in_flight)
        finish(failure(QStringLiteral("the photo decoder gave a reply that makes no sense: ") + fault));
}

void PreparedPhotos::finish(const RenderedPhoto &photo, bool unchanged)
{
    deadline.stop();
    const PhotoKey key = *in_flight;
    in_flight.reset();
    if (Entry *entry = find(key)) {
        if (!unchanged)
            entry->photo = photo;
        // An entry dropped and asked for again while this was on its way
        // has nothing to be unchanged from: it is read again.
        entry->fresh = entry->wanted && entry->photo.has_value();
    }
    start_next();
}

// Whether the request in flight is for a photo decoded ahead while a display
// waits for another one.
bool PreparedPhotos::holds_up_a_display()
{
    const Entry *entry = find(*in_flight);
    return (!entry || !entry->wanted)
           && std::any_of(entries.begin(), entries.end(), [](const Entry &e) { return e.wanted; });
}

// Nobody waits for the photo in flight: leave it undecoded, to be asked for
// again after the photo that is waited for. Its decoder may be stuck in the
// file, so it is left as one that was reading it.
void PreparedPhotos::give_up_work_ahead()
{
    deadline.stop();
    stop_process(in_flight->path);
    in_flight.reset();
}

// When the request in flight is next looked at: at the read timeout.
void PreparedPhotos::arm_deadline()
{
    if (!in_flight)
        return;
    deadline.start(int(std::max<qint64>(0, READ_TIMEOUT_MS - in_flight_for.elapsed())));
}

void PreparedPhotos::give_up()
{
    if (!in_flight)
        return;
    if (in_flight_for.elapsed() < READ_TIMEOUT_MS)
        return arm_deadline();
    stop_process(in_flight->path);
    finish(failure(timed_out_text()));
}
