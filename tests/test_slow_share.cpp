// The real program on a share that answers, only slowly (a FUSE folder that
// serves its reads at a fixed rate, tests/tools/stuck_folder.py): every photo
// is shown in turn however long its read takes, a read that stops in the
// middle of a file is given up with how far it got, a folder whose listing
// comes in slow batches is waited for, and the program ends at once, its
// settings whole, while a slow read is in flight.

#include "real_program.h"
#include "shell/app_info.h"
#include "slideshow/prepared_photos.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

namespace {

constexpr int WAIT_MS = 20000;

// The slow link: each photo below takes well over the read timeout in total,
// while each part the kernel asks for (128 KB) comes in about a second.
constexpr int RATE = 100 * 1000;
constexpr int BATCH = 40;

const QColor GREEN(0, 200, 0), BLUE(0, 0, 220), RED(220, 0, 0);

// A camera-sized JPEG of about 1.5 MB: colour with fine noise, which JPEG
// cannot squeeze, and which averages out in the window.
QImage noisy_picture(QColor colour, quint32 seed)
{
    QImage image(1600, 1150, QImage::Format_RGB888);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < 3 * image.width(); ++x) {
            const int base = x % 3 == 0 ? colour.red() : x % 3 == 1 ? colour.green() : colour.blue();
            row[x] = uchar(std::clamp(base + int(random.bounded(33)) - 16, 0, 255));
        }
    }
    return image;
}

bool save_jpeg(const QImage &image, const QString &path)
{
    return image.save(path, "JPEG", 100);
}

// stuck_folder.py's options for the share: its photos served at RATE, and a
// folder named "*slow*" listed BATCH entries a second.
const QStringList SLOW = {QStringLiteral("--rate"), QString::number(RATE), QStringLiteral("--batch"), QString::number(BATCH)};

// Whether the window shows colour in its middle within ms on the clock: each
// look takes a screenshot, so the wait counts time, not looks.
bool shows(const Desktop &desktop, const Program &program, QColor colour, int ms)
{
    return QTest::qWaitFor([&] { return near(centre_colour(desktop, program), colour); }, ms);
}

// The files of the share that decoder workers started from folder hold
// open now, by name.
QStringList files_open_in_share(const QString &folder, const QString &share)
{
    QStringList names;
    for (const qint64 pid : decoder_processes(folder)) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System))
            if (const QString target = QFile::symLinkTarget(fds.filePath(fd)); target.startsWith(share + QLatin1Char('/')))
                names.append(QFileInfo(target).fileName());
    }
    return names;
}

// Whether a decoder worker started from folder holds a file of the share
// open: a photo is being read from it.
bool reading_from_share(const QString &folder, const QString &share)
{
    return !files_open_in_share(folder, share).isEmpty();
}

// The decoder workers started from folder that are stopped (SIGSTOP).
int stopped_workers(const QString &folder)
{
    int count = 0;
    for (const qint64 pid : decoder_processes(folder))
        if (process_state(pid) == "T")
            ++count;
    return count;
}

} // namespace

class TestSlowShare : public QObject
{
    Q_OBJECT
    Desktop desktop;

private slots:
    void initTestCase()
    {
        if (desktop.display.isEmpty())
            QSKIP("needs SEBOM_TEST_DISPLAY: a virtual X server with a window manager (scripts/test starts one)");
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("needs FUSE");
    }

    // Three photos that each take about 15 s to arrive, the photos beside
    // the one shown read ahead over the same link: each is shown in its
    // turn, and nothing is printed. While the first is read, no other is:
    // the photos beside it are asked for once it is in. While the start-up
    // tick waits for the second, the worker reading the third ahead is
    // stopped, and it goes on once the second is in.
    void every_photo_of_a_slow_share_is_shown()
    {
        FuseShare share(SLOW);
        QVERIFY(share.prepare());
        const QString a = QDir(share.source()).filePath(QStringLiteral("a-slow.jpg"));
        const QString b = QDir(share.source()).filePath(QStringLiteral("b-slow.jpg"));
        const QString c = QDir(share.source()).filePath(QStringLiteral("c-slow.jpg"));
        QVERIFY(save_jpeg(noisy_picture(GREEN, 1), a) && save_jpeg(noisy_picture(BLUE, 2), b)
                && save_jpeg(noisy_picture(RED, 4), c));
        for (const QString &photo : {a, b, c})
            QVERIFY2(QFileInfo(photo).size() > qint64(RATE) * READ_TIMEOUT_MS / 1000 * 5 / 4,
                     qPrintable(QStringLiteral("%1 bytes: not slow enough").arg(QFileInfo(photo).size())));
        if (const QString why = share.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", share.mount()}, {"show_help_on_start", false}, {"delay", 3000}}));

        QElapsedTimer clock;
        clock.start();
        bool first_seen_read = false;
        QStringList read_beside_it;
        QTimer look;
        connect(&look, &QTimer::timeout, [&] {
            const QStringList open = files_open_in_share(program.app(), share.mount());
            if (open.contains(QStringLiteral("a-slow.jpg"))) {
                first_seen_read = true;
                for (const QString &name : open)
                    if (name != QLatin1String("a-slow.jpg") && !read_beside_it.contains(name))
                        read_beside_it.append(name);
            }
        });
        look.start(50);
        QVERIFY2(shows(desktop, program, GREEN, 4 * READ_TIMEOUT_MS), qPrintable(program.output()));
        look.stop();
        QVERIFY(first_seen_read);
        QCOMPARE(read_beside_it, QStringList());
        // Well over the limit: the read was slow, not short.
        QVERIFY2(clock.elapsed() > READ_TIMEOUT_MS, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(stopped_workers(program.app()), 1, READ_TIMEOUT_MS);
        QVERIFY2(shows(desktop, program, BLUE, 4 * READ_TIMEOUT_MS), qPrintable(program.output()));
        QTRY_COMPARE_WITH_TIMEOUT(stopped_workers(program.app()), 0, WAIT_MS);
        QVERIFY2(shows(desktop, program, RED, 4 * READ_TIMEOUT_MS), qPrintable(program.output()));
        // And round again, to the first.
        QVERIFY2(shows(desktop, program, GREEN, 4 * READ_TIMEOUT_MS), qPrintable(program.output()));
        QCOMPARE(program.output(), QString());

        desktop.press(program.window, QStringLiteral("Escape"));
        QVERIFY(program.process.waitForFinished(WAIT_MS));
        QCOMPARE(program.process.exitCode(), 0);
    }

    // A photo's file brings half of itself, then nothing: it is given up
    // after the limit with one line that says how far it got, and the show
    // goes on with the next photo.
    void a_read_that_stops_midway_is_given_up_with_how_far_it_got()
    {
        FuseShare share(SLOW);
        QVERIFY(share.prepare());
        const QString stops = QDir(share.source()).filePath(QStringLiteral("b-stops.jpg"));
        QVERIFY(save_picture(solid_picture(300, 200, GREEN), QDir(share.source()).filePath(QStringLiteral("a.png"))));
        QVERIFY(save_jpeg(noisy_picture(RED, 3), stops));
        QVERIFY(save_picture(solid_picture(300, 200, BLUE), QDir(share.source()).filePath(QStringLiteral("c.png"))));
        if (const QString why = share.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", share.mount()}, {"show_help_on_start", false}, {"delay", 4000}}));

        const QRegularExpression line(
            QStringLiteral("^이미지 표시 실패: %1 read stalled: no data for %2 s after (\\d+) of (\\d+) bytes$")
                .arg(QRegularExpression::escape(QDir(share.mount()).filePath(QStringLiteral("b-stops.jpg"))))
                .arg(READ_TIMEOUT_MS / 1000),
            QRegularExpression::MultilineOption);
        // Half the file at the rate, then the limit, with room for a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(line.match(program.output()).hasMatch(), 3 * READ_TIMEOUT_MS + WAIT_MS);
        const QRegularExpressionMatch match = line.match(program.output());
        const qint64 size = QFileInfo(stops).size();
        QCOMPARE(match.captured(2).toLongLong(), size);
        // Some of it came; never what lies past the middle.
        QVERIFY2(match.captured(1).toLongLong() > 0 && match.captured(1).toLongLong() <= size / 2,
                 qPrintable(program.output()));
        QVERIFY2(!program.output().contains(QLatin1String("no answer")), qPrintable(program.output()));
        QVERIFY2(shows(desktop, program, BLUE, WAIT_MS), qPrintable(program.output()));
        QCOMPARE(program.output().count(QLatin1String("b-stops")), 1);

        desktop.press(program.window, QStringLiteral("Escape"));
        QVERIFY(program.process.waitForFinished(WAIT_MS));
        QCOMPARE(program.process.exitCode(), 0);
    }

    // The stored folder lists a batch of entries a second, over more than
    // the limit in all: the listing is waited for, the photo in it shown,
    // and no folder dialog comes.
    void a_folder_listed_slowly_is_waited_for()
    {
        FuseShare share(SLOW);
        QVERIFY(share.prepare());
        const QDir album(QDir(share.source()).filePath(QStringLiteral("album-slow")));
        QVERIFY(QDir(share.source()).mkdir(QStringLiteral("album-slow")));
        QVERIFY(save_picture(solid_picture(300, 200, GREEN), album.filePath(QStringLiteral("a.png"))));
        // Enough entries to take well over the limit.
        const int entries = (READ_TIMEOUT_MS / 1000 + 4) * BATCH;
        for (int i = 0; i < entries; ++i)
            write_file(album.filePath(QStringLiteral("note-%1.txt").arg(i, 4, 10, QLatin1Char('0'))), "x");
        if (const QString why = share.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        const QString folder = QDir(share.mount()).filePath(QStringLiteral("album-slow"));
        QElapsedTimer clock;
        clock.start();
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", folder}, {"show_help_on_start", false}}));
        // A listing given up would print its line and bring the folder
        // dialog; one waited for shows the photo, however busy the machine.
        const bool shown = shows(desktop, program, GREEN, 9 * READ_TIMEOUT_MS);
        QVERIFY2(shown, qPrintable(QStringLiteral("after %1 ms; printed: %2; the folder dialog: %3")
                                       .arg(clock.elapsed())
                                       .arg(program.output())
                                       .arg(desktop.windows(FOLDER_DIALOG).join(' '))));
        QVERIFY2(clock.elapsed() > READ_TIMEOUT_MS, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(desktop.windows(FOLDER_DIALOG), QStringList());
        QCOMPARE(program.output(), QString());

        desktop.press(program.window, QStringLiteral("Escape"));
        QVERIFY(program.process.waitForFinished(WAIT_MS));
        QCOMPARE(program.process.exitCode(), 0);
        QCOMPARE(program.saved().value("last_folder").toString(), folder);
    }

    void ending_during_a_slow_read_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("the close button") << QStringLiteral("close");
        QTest::newRow("the File menu's exit") << QStringLiteral("menu");
    }

    // A slow photo is being read when the user ends the program: it ends at
    // once, whatever is still on its way, with its settings saved and whole.
    void ending_during_a_slow_read()
    {
        QFETCH(QString, how);
        FuseShare share(SLOW);
        QVERIFY(share.prepare());
        QVERIFY(save_jpeg(noisy_picture(GREEN, 4), QDir(share.source()).filePath(QStringLiteral("a-slow.jpg"))));
        QVERIFY(save_jpeg(noisy_picture(BLUE, 5), QDir(share.source()).filePath(QStringLiteral("b-slow.jpg"))));
        if (const QString why = share.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", share.mount()}, {"show_help_on_start", false}}));
        desktop.press(program.window, QStringLiteral("t"));
        QVERIFY(QTest::qWaitFor(
            [&] { return desktop.property(program.window, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"); },
            WAIT_MS));
        QTRY_VERIFY_WITH_TIMEOUT(reading_from_share(program.app(), share.mount()), WAIT_MS);

        QElapsedTimer ending;
        ending.start();
        if (how == QLatin1String("escape"))
            desktop.press(program.window, QStringLiteral("Escape"));
        else if (how == QLatin1String("close"))
            desktop.tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), program.window});
        else // the File menu's last entry, 종료
            QVERIFY(choose_in_file_menu(desktop, program, QStringLiteral("Up Return")));
        QVERIFY(program.process.waitForFinished(WAIT_MS));
        // Not the rest of the read: the window waits for nothing once closed.
        QVERIFY2(ending.elapsed() < READ_TIMEOUT_MS / 3, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
        QCOMPARE(settings_file_problem(program.config_bytes()), QString());
        QCOMPARE(program.saved().value("topmost").toBool(), true);
        QCOMPARE(program.saved().value("last_folder").toString(), share.mount());
        QCOMPARE(program.output(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSlowShare)
#include "test_slow_share.moc"
