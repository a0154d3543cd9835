// The decoder processes as the window runs them: a parent locked in, started
// with nothing of ours, that forks a worker per photo; and replies never
// believed. A worker that answers wrongly costs the photo it was asked for one
// line, and the show goes on with the next.

#include "frame_fixture.h"
#include "contract/decoder_protocol.h"
#include "contract/folder_listing.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The live processes whose parent is parent, by their numbers.
QList<pid_t> children_of(pid_t parent)
{
    QList<pid_t> children;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QByteArray stat = read_file(entries.next() + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // A process given up may not have been reaped yet: only a live one counts.
        if (fields.size() > 3 && fields[0] != "Z" && fields[1].toInt() == parent)
            children.append(pid_t(stat.left(stat.indexOf(' ')).toInt()));
    }
    return children;
}

// The live decoder parent this test started, by its parent and name.
pid_t decoder_pid()
{
    for (pid_t pid : children_of(::getpid()))
        if (read_file(QStringLiteral("/proc/%1/stat").arg(pid)).contains("(sebom_photo_dec"))
            return pid;
    return -1;
}

QByteArray status_field(pid_t pid, const QByteArray &name)
{
    for (const QByteArray &line : read_file(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

qint64 peak_memory_kb()
{
    return status_field(::getpid(), "VmHWM").split(' ').value(0).toLongLong();
}

const QString FAILED = QStringLiteral("이미지 표시 실패: ");

// The niceness of a process, from its stat line.
int niceness_of(pid_t pid)
{
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(16).toInt();
}

// The niceness of a worker that prepares ahead: ten more than this
// program's own, at most the system's lowest priority.
int ahead_niceness()
{
    return std::min(niceness_of(::getpid()) + 10, 19);
}

} // namespace

class TestDecoderProcess : public QObject
{
    Q_OBJECT
private slots:
    void a_display_never_waits_behind_two_photos_ahead_data();
    void a_display_never_waits_behind_two_photos_ahead();
    void photo_ahead_crowded_out_is_asked_afresh_data();
    void photo_ahead_crowded_out_is_asked_afresh();
    void decoder_is_locked_in();
    void hostile_reply_costs_one_photo_data();
    void hostile_reply_costs_one_photo();
    void broken_decoder_at_the_listing_data();
    void broken_decoder_at_the_listing();
    void missing_decoder_says_so();
    void given_up_before_a_refused_start_is_not_stuck();
    void workers_just_given_up_are_not_stuck();
    void no_worker_outlives_a_window_killed_abruptly();
};

void TestDecoderProcess::decoder_is_locked_in()
{
    // What a decoder must never reach: the display, the session bus, an
    // agent, and a descriptor of ours that is not marked close-on-exec.
    qputenv("DISPLAY", ":77");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    qputenv("SSH_AUTH_SOCK", "/nonexistent/agent");
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config();
    const int inherited = ::open("/dev/zero", O_RDONLY);
    QVERIFY(inherited >= 0);
    SebomPhotoFrame *frame = f.start();
    QTRY_VERIFY(!frame->prepared.busy() && frame->prepared.held() == 2);
    const pid_t pid = decoder_pid();
    QVERIFY(pid > 0);

    QCOMPARE(status_field(pid, "Seccomp"), QByteArray("2"));
    QCOMPARE(status_field(pid, "NoNewPrivs"), QByteArray("1"));
    // One thread, as forking needs, after both photos were decoded by its workers...
    QCOMPARE(status_field(pid, "Threads"), QByteArray("1"));
    // ...which are gone now that they have answered; one spare waits for the next photo.
    QTRY_COMPARE(children_of(pid).size(), 1);
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    QCOMPARE(fields[3].toInt(), int(pid)); // the leader of a session of its own
    QCOMPARE(fields[4].toInt(), 0);        // with no controlling terminal

    const QList<QByteArray> environment = read_file(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
    for (const QByteArray &entry : environment)
        for (const char *name : {"DISPLAY=", "XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS=", "SSH_AUTH_SOCK=", "HOME="})
            QVERIFY2(!entry.startsWith(name), entry.constData());

    int sockets = 0;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:[")))
            ++sockets;
        else
            QCOMPARE(target, QStringLiteral("/dev/null"));
    }
    QCOMPARE(sockets, 1);
    ::close(inherited);
    qunsetenv("DISPLAY");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("SSH_AUTH_SOCK");
}

void TestDecoderProcess::hostile_reply_costs_one_photo_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("line"); // what the photo's one line says; empty when it shows

    const QString nonsense = QStringLiteral("the photo decoder gave a reply that makes no sense: ");
    QTest::newRow("writes without end") << "endless" << nonsense + "more than the";
    QTest::newRow("a frame longer than any answer") << "long-frame" << nonsense + "a reply that claims more than";
    QTest::newRow("image larger than the box") << "larger-than-box" << nonsense + "an image of";
    QTest::newRow("absurd dimensions") << "absurd-size" << nonsense + "an image of 2147483647 x 2147483647 pixels";
    QTest::newRow("a megabyte of error text full of escape codes") << "long-error" << nonsense + "an error text of";
    QTest::newRow("escape codes in an error text") << "escape-codes" << "\\x1b[2J\\x1b]0;owned\\x07 \\x9b31m broken";
    QTest::newRow("unchanged without a stamp") << "unchanged-without-stamp" << nonsense + "\"unchanged\" for a photo";
    QTest::newRow("two replies to one request") << "two-replies" << nonsense + "more than one reply";
    QTest::newRow("a reply, then the end") << "reply-then-exit" << QString();
    QTest::newRow("a crash") << "crash" << "the photo decoder stopped on this photo (signal 6: Aborted)";
    QTest::newRow("progress that goes back") << "progress-backwards" << nonsense + "progress that does not move on";
    QTest::newRow("progress past the file's end") << "progress-beyond-total" << nonsense + "progress of 4001 of 4000";
    QTest::newRow("progress without end") << "progress-flood" << nonsense + "progress ";
    QTest::newRow("progress, then the reply") << "progress-then-reply" << QString();
    QTest::newRow("a reply that comes slowly") << "slow-reply" << QString();
}

void TestDecoderProcess::hostile_reply_costs_one_photo()
{
    QFETCH(QString, decoder);
    QFETCH(QString, line);

    FrameFixture f;
    f.add_photos({"1-good.png", "2-bad.png", "3-good.png"});
    f.write_config();
    const QString program = f.dir.filePath(decoder);
    QVERIFY(QFile::link(QStringLiteral(SEBOM_HOSTILE_DECODER), program));
    set_photo_decoder_program(program);
    SebomPhotoFrame *frame = f.start();
    QTRY_VERIFY(!frame->prepared.busy());
    frame->paused = true; // no timed move while a slow photo is waited for

    const qint64 peak_before = peak_memory_kb();
    QElapsedTimer clock;
    clock.start();
    StdoutCapture out;
    frame->index = 0;
    frame->next_image();
    const QStringList lines = out.lines();
    // Each ends long before the window would give up on a worker that says
    // nothing, but for the slow one, whose reply is waited for past that.
    if (decoder != QLatin1String("slow-reply"))
        QVERIFY2(clock.elapsed() < READ_TIMEOUT_MS, qPrintable(QString::number(clock.elapsed())));

    if (line.isEmpty()) {
        QCOMPARE(lines, QStringList());
        QCOMPARE(int(frame->index), 1);
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(FAILED + f.photo("2-bad.png") + ' ' + line), qPrintable(lines[0]));
        QVERIFY2(lines[0].size() < 200, qPrintable(lines[0].left(300)));
        QCOMPARE(int(frame->index), 2); // on to the next photo
    }
    for (QChar c : lines.join(QString()))
        QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() >= 0xa0), qPrintable(lines[0]));
    // The photo now shown is the stand-in's small green image.
    const QImage shown = frame->label->pixmap().toImage();
    QCOMPARE(shown.size(), QSize(10, 10));
    QVERIFY(same_colour(shown.pixelColor(5, 5), QColor(0, 200, 0)));
    QVERIFY2(peak_memory_kb() - peak_before < 64 * 1024, qPrintable(QString::number(peak_memory_kb() - peak_before)));
    set_photo_decoder_program(QStringLiteral(SEBOM_DECODER));
}

// A broken decoder at the folder's listing: the box names the folder and
// says that the decoder failed, then the folder dialog comes as for any
// folder that cannot be read.
void TestDecoderProcess::broken_decoder_at_the_listing_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("why"); // after "cannot list 'FOLDER': "
    QTest::newRow("writes without end") << "listing-endless"
                                        << "the photo decoder could not run: it gave a reply that makes no sense: more than the ";
    QTest::newRow("a crash") << "listing-crash" << "the photo decoder stopped while listing it (signal 6: Aborted)";
}

void TestDecoderProcess::broken_decoder_at_the_listing()
{
    QFETCH(QString, decoder);
    QFETCH(QString, why);
    FrameFixture f;
    f.add_photos({"a.png"});
    f.write_config();
    const QString program = f.dir.filePath(decoder);
    QVERIFY(QFile::link(QStringLiteral(SEBOM_HOSTILE_DECODER), program));
    set_photo_decoder_program(program);
    ModalScript script({ModalScript::ok(), ModalScript::cancel(), ModalScript::ok()});
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(script.seen.size(), 3);
    QCOMPARE(script.seen[0].kind, QStringLiteral("critical"));
    const QString text = QStringLiteral("사진 폴더를 읽을 수 없습니다.\n\ncannot list '%1': ").arg(f.photos()) + why;
    QVERIFY2(script.seen[0].text.startsWith(text), qPrintable(script.seen[0].text));
    QVERIFY2(!script.seen[0].text.contains(QLatin1String("photo decoder stopped on this photo")), qPrintable(script.seen[0].text));
    QCOMPARE(script.seen[1].kind, QStringLiteral("folder dialog"));
    QVERIFY(frame->closing);
    set_photo_decoder_program(QStringLiteral(SEBOM_DECODER));
}

// Without its decoder the program can neither list a folder nor show a
// photo: the box says so, naming the decoder it looked for, and the folder
// dialog follows as for any folder that cannot be read; cancelled, the
// program ends without a settings file written.
void TestDecoderProcess::missing_decoder_says_so()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config();
    const QByteArray before = f.config_bytes();
    const QString missing = f.dir.filePath(QStringLiteral("no-such-decoder"));
    set_photo_decoder_program(missing);
    ModalScript script({ModalScript::ok(), ModalScript::cancel(), ModalScript::ok()});
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(script.seen.size(), 3);
    QCOMPARE(script.seen[0].kind, QStringLiteral("critical"));
    QCOMPARE(script.seen[0].text, QStringLiteral("사진 폴더를 읽을 수 없습니다.\n\ncannot list '%1': the photo decoder could not run: "
                                                 "[Errno 2] No such file or directory: '%2'")
                                      .arg(f.photos(), missing));
    QCOMPARE(script.seen[1].kind, QStringLiteral("folder dialog"));
    QVERIFY(frame->closing);
    QCOMPARE(f.config_bytes(), before);
    set_photo_decoder_program(QStringLiteral(SEBOM_DECODER));
}

// A folder's listing given up before the parent has said whether it could
// start its worker, and whose worker the parent then could not start, leaves
// no process behind: it must not count as stuck, or after a few of them no
// photo would be read again.
void TestDecoderProcess::given_up_before_a_refused_start_is_not_stuck()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("threaded"));
    QVERIFY(QFile::link(QStringLiteral(SEBOM_HOSTILE_DECODER), program));
    set_photo_decoder_program(program);
    {
        DecoderProcesses processes;
        const QByteArray folder = QFile::encodeName(dir.path());
        for (quint32 serial = 1; serial <= MAX_STUCK_DECODERS + 1; ++serial) {
            const auto sent = processes.send(WorkerTask::Listing, frame(encode_listing_request(serial, folder)),
                                             MAX_LISTING_REPLY_FRAME, {});
            QVERIFY(std::holds_alternative<DecoderProcesses::Ticket>(sent));
            processes.give_up(std::get<DecoderProcesses::Ticket>(sent), folder, DecoderProcesses::GiveUp::TimedOut);
            QTRY_COMPARE(processes.stuck(), 0);
        }
    }
    set_photo_decoder_program(QStringLiteral(SEBOM_DECODER));
}

// Keys pressed in quick succession give up one photo decoded ahead after
// another, and each worker given up ends a moment later. Until the parent
// has had the time to say so, none of them is known to hang in a read: the
// next photo is read, not failed as if earlier reads still hung.
void TestDecoderProcess::workers_just_given_up_are_not_stuck()
{
    QTemporaryDir dir;
    const QByteArray photo = QFile::encodeName(dir.filePath(QStringLiteral("a.png")));
    QVERIFY(save_picture(solid_picture(30, 20, Qt::blue), QFile::decodeName(photo)));
    DecoderProcesses processes;
    quint32 serial = 0;
    for (int i = 0; i < MAX_STUCK_DECODERS; ++i) {
        const DecodeRequest request{photo, QSize(10, 10), ScaleMode::Fit, std::nullopt, ++serial, {}};
        const auto sent = processes.send(WorkerTask::Photo, frame(encode_request(request)), max_reply_frame(request), {});
        QVERIFY(std::holds_alternative<DecoderProcesses::Ticket>(sent));
        processes.give_up(std::get<DecoderProcesses::Ticket>(sent), photo, DecoderProcesses::GiveUp::NotWanted);
    }
    const DecodeRequest request{photo, QSize(10, 10), ScaleMode::Fit, std::nullopt, ++serial, {}};
    std::optional<QSize> decoded;
    const auto take = [&](const DecoderProcesses::Outcome &outcome) {
        const auto *reply = value_of(outcome);
        const Result<DecodeReply> checked = reply ? check_reply(reply->payload, request) : Failure{};
        decoded = value_of(checked) ? value_of(checked)->photo.image.size() : QSize();
    };
    QVERIFY(std::holds_alternative<DecoderProcesses::Ticket>(
        processes.send(WorkerTask::Photo, frame(encode_request(request)), max_reply_frame(request), take)));
    QTRY_VERIFY(decoded.has_value());
    QCOMPARE(*decoded, QSize(10, 7));
    QTRY_COMPARE(processes.stuck(), 0);
}

// Both lanes busy with slow photos decoded ahead, then a display wants a
// third: the one started last is given up, the display's photo read at once
// while the other's worker is paused; the one given up is asked for again
// afterwards. The priorities are the program's own and lower: started
// under `nice`, a worker ahead is nicer still.
void TestDecoderProcess::a_display_never_waits_behind_two_photos_ahead_data()
{
    QTest::addColumn<int>("nice");
    QTest::newRow("started as usual") << 0;
    QTest::newRow("started under nice 5") << 5;
}

void TestDecoderProcess::a_display_never_waits_behind_two_photos_ahead()
{
    QFETCH(int, nice);
    const int own = niceness_of(::getpid());
    if (nice != 0 && ::geteuid() != 0)
        QSKIP("needs to take back a niceness it added: run as root");
    struct Niceness {
        int own;
        ~Niceness() { ::setpriority(PRIO_PROCESS, 0, own); }
    } restored{own};
    QCOMPARE(::setpriority(PRIO_PROCESS, 0, own + nice), 0);
    QTemporaryDir dir;
    const QString decoder = dir.filePath(QStringLiteral("decoder"));
    QVERIFY(QFile::copy(QStringLiteral(RECORDING_DECODER), decoder));
    set_photo_decoder_program(decoder);
    const auto key = [&](const char *name) {
        const QString path = dir.filePath(QLatin1String(name));
        if (!QFile::exists(path))
            save_picture(solid_picture(30, 20, Qt::blue), path);
        return PhotoKey{QFile::encodeName(path), QSize(10, 10), ScaleMode::Fit, {}};
    };
    const PhotoKey first_slow = key("a_slow.png"), second_slow = key("b_slow.png"), shown = key("c.png");
    const auto decodes = [&](const PhotoKey &photo) {
        const QStringList lines = QString::fromUtf8(read_file(decoder + QStringLiteral(".log"))).split('\n');
        return lines.filter(QStringLiteral(" decode ")).filter(QString::fromUtf8(photo.path)).size();
    };
    {
        DecoderProcesses processes;
        PreparedPhotos prepared(processes, 2);
        prepared.prepare_also({first_slow, second_slow});
        QCOMPARE(prepared.in_flight(), 2);
        QTRY_VERIFY(decodes(first_slow) == 1 && decodes(second_slow) == 1);

        QElapsedTimer waited;
        waited.start();
        prepared.want(shown);
        QCOMPARE(prepared.in_flight(), 2);
        std::optional<Result<QImage>> photo;
        // The slow photos take 6 s each; the display's is a small file.
        // take() hands the photo over once: the wait keeps it.
        QTRY_VERIFY_WITH_TIMEOUT(photo || (photo = prepared.take(shown)), 5000);
        QVERIFY2(waited.elapsed() < 3000, qPrintable(QString::number(waited.elapsed())));
        QVERIFY2(value_of(*photo), qPrintable(failed(*photo) ? failed(*photo)->text : QString()));
        QCOMPARE(value_of(*photo)->size(), QSize(10, 7));
        // The first slow photo goes on at a lower priority; the second is
        // asked for again, once a lane is free.
        QList<int> niceness;
        for (pid_t child : children_of(::getpid()))
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget() == QFileInfo(decoder).canonicalFilePath())
                for (pid_t worker : children_of(child))
                    niceness.append(niceness_of(worker));
        QVERIFY2(niceness.contains(ahead_niceness()), qPrintable(QString::number(niceness.size())));
        for (int n : niceness)
            QVERIFY2(n == own + nice || n == ahead_niceness(), qPrintable(QString::number(n)));
        QCOMPARE(decodes(first_slow), 1);
        QTRY_COMPARE(decodes(second_slow), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!prepared.busy(), 20000);
        QCOMPARE(decodes(first_slow), 1);
    }
    set_photo_decoder_program(QStringLiteral(SEBOM_DECODER));
}

void TestDecoderProcess::photo_ahead_crowded_out_is_asked_afresh_data()
{
    QTest::addColumn<bool>("may_raise");
    QTest::addColumn<int>("decodes");
    QTest::newRow("may raise a priority: set back and kept") << true << 1;
    QTest::newRow("may not: crowded out, asked for afresh") << false << 2;
}

// A photo decoded ahead at the lower priority, crowded out by other work on
// its core, that a display then comes to wait for: a program that may raise
// the priority again sets it back and keeps the decode; one that may not (an
// ordinary user's) asks for the photo afresh rather than wait for a worker
// that gets a small share of the processor.
void TestDecoderProcess::photo_ahead_crowded_out_is_asked_afresh()
{
    QFETCH(bool, may_raise);
    QFETCH(int, decodes);
    if (::geteuid() != 0)
        QSKIP("needs to drop a privilege it has: run as root");
    QTemporaryDir dir;
    const QString decoder = dir.filePath(QStringLiteral("decoder"));
    QVERIFY(QFile::copy(QStringLiteral(RECORDING_DECODER), decoder));
    const auto key = [&](const char *name) {
        const QString path = dir.filePath(QLatin1String(name));
        save_picture(solid_picture(30, 20, Qt::blue), path);
        return PhotoKey{QFile::encodeName(path), QSize(10, 10), ScaleMode::Fit, {}};
    };
    const PhotoKey ahead = key("spin-a.png");
    const auto decoded = [&](const PhotoKey &photo) {
        const QStringList lines = QString::fromUtf8(read_file(decoder + QStringLiteral(".log"))).split('\n');
        return lines.filter(QStringLiteral(" decode ")).filter(QString::fromUtf8(photo.path)).size();
    };
    // A process that keeps a core busy once told to, at a real-time
    // priority, which leaves ordinary processes only what the kernel keeps
    // back for them (50 ms a second by default): however busy the machine,
    // a worker beside it is crowded out, yet still runs now and then, and
    // the scheduler counts a wait only once the waiting task runs. Made
    // while this process may still give it that priority.
    struct Spinner {
        int go = -1;
        pid_t pid = -1;
        ~Spinner()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            ::close(go);
        }
    } spinner;
    int pipe_ends[2];
    QCOMPARE(::pipe(pipe_ends), 0);
    spinner.go = pipe_ends[1];
    spinner.pid = ::fork();
    if (spinner.pid == 0) {
        const sched_param real_time{1};
        char told;
        if (::sched_setscheduler(0, SCHED_FIFO, &real_time) != 0 || ::read(pipe_ends[0], &told, 1) != 1)
            ::_exit(1);
        volatile unsigned turns = 0;
        for (;;)
            turns = turns + 1;
    }
    ::close(pipe_ends[0]);
    QVERIFY(spinner.pid > 0);
    // Without CAP_SYS_NICE on this thread, which sets the workers' priority,
    // a priority can be lowered but never raised again; undone however the
    // test ends.
    struct Privilege {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct saved[2]{};
        ~Privilege()
        {
            ::syscall(SYS_capset, &header, saved);
            set_photo_decoder_program(QStringLiteral(SEBOM_DECODER));
        }
    } privilege;
    set_photo_decoder_program(decoder);
    QCOMPARE(::syscall(SYS_capget, &privilege.header, privilege.saved), 0L);
    if (!may_raise) {
        __user_cap_data_struct lowered[2]{privilege.saved[0], privilege.saved[1]};
        lowered[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
        QCOMPARE(::syscall(SYS_capset, &privilege.header, lowered), 0L);
    }
    // The decoder's workers, by their niceness.
    const auto workers = [&] {
        QList<std::pair<pid_t, int>> found;
        for (pid_t child : children_of(::getpid()))
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget() == QFileInfo(decoder).canonicalFilePath())
                for (pid_t worker : children_of(child))
                    found.append({worker, niceness_of(worker)});
        return found;
    };
    // How long the worker at the lower priority has waited for the processor
    // beyond the time it had it.
    const auto crowded_out_ms = [&]() -> qint64 {
        for (auto [worker, niceness] : workers())
            if (niceness == ahead_niceness()) {
                const QList<QByteArray> times = read_file(QStringLiteral("/proc/%1/schedstat").arg(worker)).split(' ');
                return (times.value(1).toLongLong() - times.value(0).toLongLong()) / 1000000;
            }
        return -1;
    };

    DecoderProcesses processes;
    PreparedPhotos prepared(processes, 2);
    prepared.prepare_also({ahead});
    QTRY_VERIFY(decoded(ahead) == 1);
    // On one core with the spinner: the worker decoding ahead gets a small
    // share of it.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    QCOMPARE(::sched_setaffinity(spinner.pid, sizeof one, &one), 0);
    for (auto [worker, niceness] : workers())
        QCOMPARE(::sched_setaffinity(worker, sizeof one, &one), 0);
    QCOMPARE(::write(spinner.go, "x", 1), 1L);
    QTRY_VERIFY_WITH_TIMEOUT(crowded_out_ms() > 200, 20000);
    ::kill(spinner.pid, SIGKILL);
    // The display moves on to the photo decoded ahead before the other is done.
    prepared.want(ahead);
    std::optional<Result<QImage>> photo;
    QTRY_VERIFY_WITH_TIMEOUT(photo || (photo = prepared.take(ahead)), 60000);
    QVERIFY2(value_of(*photo), qPrintable(failed(*photo) ? failed(*photo)->text : QString()));
    QCOMPARE(value_of(*photo)->size(), QSize(10, 7));
    QCOMPARE(decoded(ahead), decodes);
}

namespace {

// A window in a process of its own that starts the decoder parent, asks for
// one worker and stops it the moment the parent says it has started, as the
// window does to a photo ahead while a display waits. Everything runs on one
// core with the decoder at the lowest priority, so that the window's stop
// comes before the new worker has run a single instruction of its own if the
// parent lets it. Writes the worker's and the parent's process ids to report,
// then waits to be killed.
[[noreturn]] void window_that_stops_its_worker(int report)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, control) != 0)
        ::_exit(1);
    const pid_t parent = ::fork();
    if (parent == 0) {
        ::setpriority(PRIO_PROCESS, 0, 19);
        ::dup2(control[1], 0);
        ::dup2(control[1], 1);
        const char *arguments[] = {"sebom_photo_decoder", "--quiet", nullptr};
        const char *environment[] = {"LD_BIND_NOW=1", nullptr};
        ::execve(SEBOM_DECODER, const_cast<char **>(arguments), const_cast<char **>(environment));
        ::_exit(127);
    }
    ::close(control[1]);
    int worker_socket[2];
    if (parent < 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, worker_socket) != 0)
        ::_exit(1);
    if (failed(send_control(control[0], {ControlKind::Start, 1, qint64(WorkerTask::Listing)}, worker_socket[1])))
        ::_exit(1);
    ControlMessage message;
    int none = -1;
    ControlRead read;
    do {
        pollfd ready{control[0], POLLIN, 0};
        ::poll(&ready, 1, -1);
        read = receive_control(control[0], message, &none);
    } while (read == ControlRead::Nothing);
    if (read != ControlRead::Message || message.kind != ControlKind::Started)
        ::_exit(1);
    const pid_t worker = pid_t(message.value);
    ::kill(worker, SIGSTOP);
    const pid_t pids[2] = {worker, parent};
    if (::write(report, pids, sizeof pids) != sizeof pids)
        ::_exit(1);
    for (;;)
        ::pause();
}

// A process's state from its stat line; '?' once it is gone.
char state_of(pid_t pid)
{
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.isEmpty() ? '?' : stat.at(stat.lastIndexOf(')') + 2);
}

// Whether a process is gone: ended, or ended and not yet reaped by whoever took it.
bool gone(pid_t pid)
{
    return state_of(pid) == '?' || state_of(pid) == 'Z';
}

} // namespace

// A window that dies without closing (killed, crashed, its session ended)
// takes the decoder parent with it, and the parent's workers go too, even one
// the window had stopped the moment it was started: a stopped worker left
// behind would sit in the process table for good.
void TestDecoderProcess::no_worker_outlives_a_window_killed_abruptly()
{
    for (int round = 0; round < 5; ++round) {
        int report[2];
        QVERIFY(::pipe(report) == 0);
        std::fflush(nullptr);
        const pid_t window = ::fork();
        QVERIFY(window >= 0);
        if (window == 0) {
            ::close(report[0]);
            window_that_stops_its_worker(report[1]);
        }
        ::close(report[1]);
        pid_t pids[2] = {-1, -1};
        pollfd ready{report[0], POLLIN, 0};
        const bool reported = ::poll(&ready, 1, 60'000) == 1 && ::read(report[0], pids, sizeof pids) == sizeof pids;
        ::close(report[0]);
        const pid_t worker = pids[0], parent = pids[1];
        // Nothing of a failed round stays behind.
        const auto cleanup = qScopeGuard([&] {
            ::kill(window, SIGKILL);
            ::waitpid(window, nullptr, 0);
            if (worker > 0 && !gone(worker))
                ::kill(worker, SIGKILL);
        });
        QVERIFY2(reported, "the stand-in window never heard of its worker");
        QTRY_COMPARE_WITH_TIMEOUT(state_of(worker), 'T', 20'000);

        QCOMPARE(::kill(window, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(gone(parent), 20'000);
        QTRY_VERIFY_WITH_TIMEOUT(gone(worker), 20'000);
    }
}

QTEST_MAIN(TestDecoderProcess)
#include "test_decoder_process.moc"
