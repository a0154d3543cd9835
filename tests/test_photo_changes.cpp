// Changes of photo as the window system receives them, in the real program
// under a virtual X server and a real window manager: every fade step sent on
// its own, and a window that stays live while a photo's file gives no answer.

#include "real_program.h"
#include "shell/app_info.h"
#include "slideshow/prepared_photos.h"
#include "slideshow/scaling.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int WAIT_MS = 20000;

// The processes of the decoder started from folder that wait in a share
// that does not answer: for the server's answer, or in the kernel (state D)
// behind another such wait.
int workers_in_share(const QString &folder)
{
    int count = 0;
    for (const qint64 pid : decoder_processes(folder))
        if (process_state(pid) == "D" || read_file(QStringLiteral("/proc/%1/wchan").arg(pid)) == "request_wait_answer")
            ++count;
    return count;
}

// Whether a thread of the process waits for an answer from a FUSE server.
bool waits_for_a_share(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (read_file(tasks.filePath(task + QStringLiteral("/wchan"))) == "request_wait_answer")
            return true;
    return false;
}

const QColor GREEN(0, 200, 0), BLUE(0, 0, 220), RED(220, 0, 0), YELLOW(220, 220, 0);

// Writes the sRGB picture at source into path in the given profile (an ICC
// file, or "sRGB"), that profile embedded (tests/tools/save_in_profile.py).
bool save_in_profile(const QString &source, const QString &path, const QString &profile)
{
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral(SEBOM_SOURCE_DIR "/tests/tools/save_in_profile.py"), source, path,
                              profile, QStringLiteral("RGB")})
           == 0;
}

// The display profile the X screen announces, taken away again at the end.
class ScreenProfile
{
public:
    explicit ScreenProfile(const Desktop &desktop) : desktop(desktop) {}
    ~ScreenProfile() { set(QString()); }
    // Sets the profile in the ICC file, or none for an empty path; true once
    // the X server holds it.
    bool set(const QString &icc_file) const
    {
        desktop.tool(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(SEBOM_SOURCE_DIR "/tests/tools/set_screen_profile.py"),
                      icc_file.isEmpty() ? QStringLiteral("--none") : icc_file});
        const QString held = desktop.tool(QStringLiteral("xprop"), {"-root", "_ICC_PROFILE"});
        return icc_file.isEmpty() ? !held.contains(QLatin1Char('='))
                                  : held.count(QLatin1Char(',')) + 1 == read_file(icc_file).size();
    }

private:
    const Desktop &desktop;
};

// A share gone away under a folder of photos: a green a.png beside
// album-stuck, a folder whose listing never returns.
class StuckShare : public FuseShare
{
public:
    // Mounts it: empty once it is, else why not.
    QString start_with_stuck_album()
    {
        if (const QString why = start({{"a.png", solid_picture(300, 200, GREEN)}}); !why.isEmpty())
            return why;
        return QDir(source()).mkdir(QStringLiteral("album-stuck")) ? QString()
                                                                   : QStringLiteral("cannot make album-stuck in ") + source();
    }
    // The stuck folder as the program sees it, under the mount.
    QString stuck() const { return QDir(mount()).filePath(QStringLiteral("album-stuck")); }
};

// What the settings file holds once the program has ended.
struct SavedAtEnd {
    QString last_folder;
    std::optional<bool> topmost = {}; // not looked at when unset
};

// What keeps the program from having ended well since it was asked to at
// asked's start: within ms of it, normally and with exit status 0, its
// settings file whole and holding what saved says. Empty when nothing does.
QString ending_problem(Program &program, const QElapsedTimer &asked, qint64 ms, const SavedAtEnd &saved)
{
    if (!program.process.waitForFinished(WAIT_MS) && program.process.state() != QProcess::NotRunning)
        return QStringLiteral("still running %1 ms after it was asked to end").arg(asked.elapsed());
    // Not the rest of a listing's time limit: the window waits for nothing once closed.
    if (asked.elapsed() >= ms)
        return QStringLiteral("ended %1 ms after it was asked to, not within %2").arg(asked.elapsed()).arg(ms);
    if (program.process.exitStatus() != QProcess::NormalExit || program.process.exitCode() != 0)
        return QStringLiteral("ended %1 with exit status %2")
            .arg(program.process.exitStatus() == QProcess::NormalExit ? "normally" : "by a crash")
            .arg(program.process.exitCode());
    if (const QString problem = settings_file_problem(program.config_bytes()); !problem.isEmpty())
        return QStringLiteral("settings file: ") + problem;
    const QJsonObject stored = program.saved();
    if (stored.value("last_folder").toString() != saved.last_folder)
        return QStringLiteral("saved the folder %1 instead of %2").arg(stored.value("last_folder").toString(), saved.last_folder);
    if (saved.topmost && stored.value("topmost").toBool() != *saved.topmost)
        return QStringLiteral("saved topmost as %1").arg(stored.value("topmost").toBool() ? "true" : "false");
    return {};
}

} // namespace

class TestPhotoChanges : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (desktop.display.isEmpty())
            QSKIP("needs SEBOM_TEST_DISPLAY: a virtual X server with a window manager (scripts/test starts one)");
    }

    void fade_steps_arrive_one_by_one_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("translucent");
        QTest::newRow("slideshow tick") << QString() << false;
        QTest::newRow("slideshow tick, translucent") << QString() << true;
        QTest::newRow("right arrow") << QStringLiteral("Right") << false;
        QTest::newRow("left arrow, translucent") << QStringLiteral("Left") << true;
    }

    // What a person sees of a fade is what reaches the window system: each of
    // the steps, in order, one about every 15 ms, never a burst of them.
    void fade_steps_arrive_one_by_one()
    {
        QFETCH(QString, keys);
        QFETCH(bool, translucent);
        QTemporaryDir photos;
        for (int i = 0; i < 3; ++i)
            QVERIFY(save_picture(solid_picture(300, 200, QColor::fromHsv(i * 100, 255, 220)),
                                 photos.filePath(QStringLiteral("%1.png").arg(i))));
        PropertyRecorder recorder(desktop, QStringLiteral("_NET_WM_WINDOW_OPACITY"));
        QVERIFY2(recorder.ready(WAIT_MS), "the recorder did not start");
        Program program;
        // Ticks every second for the tick rows; none after the first for the key rows.
        QVERIFY(program.start(desktop, {{"last_folder", photos.path()}, {"show_help_on_start", false},
                                        {"alpha_mode", translucent}, {"delay", keys.isEmpty() ? 1000 : 600000}}));
        const quint32 window = program.window.toUInt();
        const auto fade = fade_changes(translucent ? 0.8 : 1.0);
        // The first fade is the tick of the start; the one measured comes after it.
        QTRY_VERIFY_WITH_TIMEOUT(find_fade(recorder.changes(window), fade, 0) >= 0, WAIT_MS);
        if (!keys.isEmpty())
            desktop.press(program.window, keys);
        QTRY_VERIFY_WITH_TIMEOUT(find_fade(recorder.changes(window), fade, 1) >= 0, WAIT_MS);

        const QList<PropertyRecorder::Change> changes = recorder.changes(window);
        const qsizetype at = find_fade(changes, fade, 1);
        // Sent one by one, each followed by its wait.
        const QString too_soon = fade_step_too_soon(changes, at, fade);
        QVERIFY2(too_soon.isEmpty(), qPrintable(too_soon));
        QList<double> per_step;
        for (qsizetype k = 1; k < fade.size(); ++k)
            per_step.append(double(changes[at + k].time - changes[at + k - 1].time) / fade[k].second);
        std::sort(per_step.begin(), per_step.end());
        QVERIFY2(per_step[per_step.size() / 2] <= 30, qPrintable(QString::number(per_step[per_step.size() / 2])));
        desktop.press(program.window, QStringLiteral("Escape"));
        QVERIFY(program.process.waitForFinished(WAIT_MS));
    }

    void move_while_a_slow_photo_is_decoded_ahead_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // After ← to a the photo before it, d-slow, is decoded ahead; → goes back to b.
        QTest::newRow("right arrow while the photo behind is decoded") << QStringLiteral("Left") << QStringLiteral("Right");
        // After → to c the photo after it, d-slow, is decoded ahead; ← goes back to b.
        QTest::newRow("left arrow while the photo ahead is decoded") << QStringLiteral("Right") << QStringLiteral("Left");
    }

    // A move to a photo decoded earlier, while the decoder is busy with a
    // slow photo on the other side that nobody waits for: the photo moved to
    // is checked against its file at once, not after the slow one, so the
    // window holds at the middle of the fade only briefly. On two cores the
    // slow photo goes on being decoded beside it; on one it is given up and
    // asked for again afterwards.
    void move_while_a_slow_photo_is_decoded_ahead()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QTemporaryDir photos;
        const QList<std::pair<QString, QColor>> files{{"a.png", GREEN}, {"b.png", BLUE}, {"c.png", YELLOW},
                                                      {"d-slow.png", RED}};
        for (const auto &[name, colour] : files)
            QVERIFY(save_picture(solid_picture(300, 200, colour), photos.filePath(name)));
        PropertyRecorder recorder(desktop, QStringLiteral("_NET_WM_WINDOW_OPACITY"));
        QVERIFY2(recorder.ready(WAIT_MS), "the recorder did not start");
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", photos.path()}, {"show_help_on_start", false}, {"delay", 600000}},
                              {.decoder = QStringLiteral(RECORDING_DECODER)}));
        const quint32 window = program.window.toUInt();
        const auto fade = fade_changes(1.0);
        // The tick of the start has moved on to b; the first key leaves it.
        QTRY_VERIFY_WITH_TIMEOUT(find_fade(recorder.changes(window), fade, 0) >= 0, WAIT_MS);
        desktop.press(program.window, first);
        QTRY_VERIFY_WITH_TIMEOUT(find_fade(recorder.changes(window), fade, 1) >= 0, WAIT_MS);
        const QString slow = photos.filePath(QStringLiteral("d-slow.png"));
        // The decoder is on the slow photo: its request is the latest one.
        QTRY_VERIFY_WITH_TIMEOUT(program.requests().value(program.requests().size() - 1).endsWith(QLatin1String(" ") + slow)
                                     && program.requests().last().contains(QLatin1String(" decode ")),
                                 WAIT_MS);
        const qsizetype before = program.requests().size();
        desktop.press(program.window, second);
        QTRY_VERIFY_WITH_TIMEOUT(find_fade(recorder.changes(window), fade, 2) >= 0, WAIT_MS);

        const QList<PropertyRecorder::Change> changes = recorder.changes(window);
        const qsizetype at = find_fade(changes, fade, 2);
        const qsizetype fade_in = std::find_if(fade.begin(), fade.end(), [](auto c) { return c.first == 0.5; }) - fade.begin();
        const qint64 hold = changes[at + fade_in].time - changes[at + fade_in - 1].time;
        // Waiting behind the slow photo holds for seconds, until it is done or
        // given up on; going first holds for a check of a small file.
        QVERIFY2(hold < 1000, qPrintable(QStringLiteral("held %1 ms").arg(hold)));
        QTRY_VERIFY_WITH_TIMEOUT(near(centre_colour(desktop, program), BLUE), WAIT_MS);
        // b was checked against its file; the slow photo asked for again
        // after it only when it had to be given up for b.
        const qsizetype slow_again = QThread::idealThreadCount() >= 2 ? 0 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(program.requests().mid(before).filter(QStringLiteral(" decode ")).filter(slow).size()
                                     == slow_again,
                                 WAIT_MS);
        const QStringList after = program.requests().mid(before);
        QVERIFY2(after.value(0).contains(QLatin1String(" check ")) && after.value(0).endsWith(photos.filePath("b.png")),
                 qPrintable(after.join('\n')));
        QCOMPARE(program.output(), QString());

        QCOMPARE(escape_problem(program, {.last_folder = photos.path()}), QString());
    }

    // The tick moves on to a photo whose read never returns. Meanwhile the
    // window takes keys; after the read timeout the photo is reported once and
    // the show goes on with the next one.
    void window_stays_live_while_a_read_hangs()
    {
        FuseShare share;
        if (const QString why = share.start({{"a.png", solid_picture(300, 200, GREEN)},
                                             {"b-stuck.png", solid_picture(300, 200, RED)},
                                             {"c.png", solid_picture(300, 200, BLUE)}});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", share.mount()}, {"show_help_on_start", false}, {"delay", 600000}}));

        QVERIFY(t_puts_on_top(program));
        QVERIFY2(!program.output().contains(QLatin1String("b-stuck")), qPrintable(program.output()));

        const QString failure = QStringLiteral("이미지 표시 실패: %1/b-stuck.png read timed out").arg(share.mount());
        QTRY_VERIFY_WITH_TIMEOUT(program.output().contains(failure), 2 * READ_TIMEOUT_MS + WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(near(centre_colour(desktop, program), BLUE), WAIT_MS);
        QCOMPARE(program.output().count(QLatin1String("b-stuck")), 1);

        QCOMPARE(escape_problem(program, {.last_folder = share.mount(), .topmost = true}), QString());
    }

    // The first photo's read never returns: → goes on to the next photo
    // without waiting for the read timeout (the tick of the start then moves
    // on to the third), and Escape ends the program although one of its reads
    // is still stuck in the kernel.
    void move_and_escape_while_a_read_hangs()
    {
        FuseShare share;
        if (const QString why = share.start({{"a-stuck.png", solid_picture(300, 200, RED)},
                                             {"b.png", solid_picture(300, 200, GREEN)},
                                             {"c.png", solid_picture(300, 200, BLUE)}});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", share.mount()}, {"show_help_on_start", false}, {"delay", 600000}}));

        desktop.press(program.window, QStringLiteral("Right"));
        QTRY_VERIFY_WITH_TIMEOUT(near(centre_colour(desktop, program), BLUE), WAIT_MS);
        // The stuck photo was never displayed, so not reported: it was left, not timed out.
        QVERIFY2(!program.output().contains(QLatin1String("a-stuck")), qPrintable(program.output()));

        QFile::remove(program.config_path());
        QCOMPARE(escape_problem(program, {.last_folder = share.mount()}), QString());
    }

    // The stored folder lies on a share whose listing never answers. The
    // window comes up all the same and takes keys; Escape ends the program
    // with its settings whole although the listing is still stuck in the
    // kernel. Left alone, the folder is taken as missing once the listing has
    // had its time: the folder dialog comes.
    void start_while_the_folder_listing_hangs_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("T, then Escape, while the listing hangs") << true;
        QTest::newRow("left alone: the folder dialog after the limit") << false;
    }

    void start_while_the_folder_listing_hangs()
    {
        QFETCH(bool, escape);
        StuckShare share;
        QCOMPARE(share.start_with_stuck_album(), QString());
        const QString stuck = share.stuck();
        Program program;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(program.start(desktop, {{"last_folder", stuck}, {"show_help_on_start", false}}));

        if (escape) {
            QVERIFY(t_puts_on_top(program));
            QCOMPARE(escape_problem(program, {.last_folder = stuck, .topmost = true}), QString());
            return;
        }
        const QString dialog = desktop.wait_for_dialog(FOLDER_DIALOG, program.window, READ_TIMEOUT_MS + WAIT_MS);
        QVERIFY2(!dialog.isEmpty(), "the folder dialog did not come");
        QVERIFY2(clock.elapsed() >= READ_TIMEOUT_MS, qPrintable(QString::number(clock.elapsed())));
    }

    // A folder chosen from the File menu lies on a share whose listing never
    // answers: the frame goes on taking keys while it waits, then takes the
    // folder as one without photos (the warning), and ends on Escape.
    void menu_folder_whose_listing_hangs()
    {
        StuckShare share;
        QCOMPARE(share.start_with_stuck_album(), QString());
        const QString stuck = share.stuck();
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", share.mount()}, {"show_help_on_start", false}, {"delay", 600000}}));
        QTRY_VERIFY_WITH_TIMEOUT(near(centre_colour(desktop, program), GREEN), WAIT_MS);
        const qint64 pid = program.process.processId();

        // File, then its first entry.
        QVERIFY(choose_in_file_menu(desktop, program, QStringLiteral("Down Return")));
        const QString dialog = desktop.wait_for_dialog(FOLDER_DIALOG, program.window, WAIT_MS);
        QVERIFY2(!dialog.isEmpty(), "the folder dialog did not open");
        desktop.press(dialog, QStringLiteral("ctrl+a"));
        desktop.type(dialog, stuck);
        desktop.press(dialog, QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(desktop.windows(FOLDER_DIALOG).isEmpty(), WAIT_MS);

        QVERIFY(t_puts_on_top(program));
        // The warning of a folder without photos: a second window of ours.
        const auto windows = [&] { return desktop.windows(pid, MAIN_WINDOW); };
        QTRY_VERIFY_WITH_TIMEOUT(windows().size() == 2, READ_TIMEOUT_MS + WAIT_MS);
        QString warning;
        for (const QString &id : windows())
            if (id != program.window)
                warning = id;
        desktop.press(warning, QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(windows().size() == 1, WAIT_MS);
        QCOMPARE(escape_problem(program, {.last_folder = stuck, .topmost = true}), QString());
    }

    // A user whose frame shows nothing, with its folder on a share gone
    // away, closes it and starts it again, and again. Every start shows its
    // window and takes keys while the earlier starts' listings still hang in
    // the kernel, and Escape ends it at once with its settings whole. The
    // third, left alone, brings the folder dialog after the limit, as the
    // first would have; cancelled, the program says so and ends.
    void three_starts_on_a_stuck_share()
    {
        StuckShare share;
        QCOMPARE(share.start_with_stuck_album(), QString());
        const QString stuck = share.stuck();
        std::vector<std::unique_ptr<Program>> programs;
        for (int start = 0; start < 3; ++start) {
            // The first start's listing is held by the server for good. A
            // later one waits in the kernel behind it, where the kill of its
            // worker may take it back or not: neither holds up a new start.
            if (!programs.empty())
                QTRY_COMPARE_WITH_TIMEOUT(workers_in_share(programs.front()->app()), 1, WAIT_MS);
            for (size_t earlier = 0; earlier < programs.size(); ++earlier) {
                const int held = workers_in_share(programs[earlier]->app());
                QVERIFY2(earlier == 0 ? held == 1 : held <= 1,
                         qPrintable(QStringLiteral("start %1 of %2 has %3 workers in the share")
                                        .arg(earlier + 1)
                                        .arg(start + 1)
                                        .arg(held)));
            }
            programs.push_back(std::make_unique<Program>());
            Program &program = *programs.back();
            QElapsedTimer clock;
            clock.start();
            QVERIFY2(program.start(desktop, {{"last_folder", stuck}, {"show_help_on_start", false}}),
                     qPrintable(QStringLiteral("start %1 showed no window").arg(start + 1)));
            QVERIFY(t_puts_on_top(program));
            if (start < 2) {
                // Its listing has reached the share, and will stay there: the
                // first start's is held by the server, where no kill can take
                // it back; each later one waits in the kernel behind it.
                if (start == 0)
                    QTRY_COMPARE_WITH_TIMEOUT(share.listings_held(QStringLiteral("album-stuck")), 1, WAIT_MS);
                QTRY_COMPARE_WITH_TIMEOUT(workers_in_share(program.app()), 1, WAIT_MS);
                QCOMPARE(escape_problem(program, {.last_folder = stuck, .topmost = true}, READ_TIMEOUT_MS / 3), QString());
                continue;
            }
            const QString dialog = desktop.wait_for_dialog(FOLDER_DIALOG, program.window, READ_TIMEOUT_MS + WAIT_MS);
            QVERIFY2(!dialog.isEmpty(), "the folder dialog did not come");
            QVERIFY2(clock.elapsed() >= READ_TIMEOUT_MS, qPrintable(QString::number(clock.elapsed())));
            desktop.press(dialog, QStringLiteral("Escape"));
            // The box that says the program ends: a second window of ours.
            const qint64 pid = program.process.processId();
            QString box;
            QTRY_VERIFY_WITH_TIMEOUT(!(box = other_window(pid, program.window)).isEmpty(), WAIT_MS);
            desktop.press(box, QStringLiteral("Return"));
            QVERIFY(program.process.waitForFinished(WAIT_MS));
            QCOMPARE(program.process.exitCode(), 0);
        }
    }

    void second_start_ends_at_once_while_the_first_listing_hangs_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("T, then Escape once the window is no longer on top") << QStringLiteral("T, then Escape");
        QTest::newRow("the close button") << QStringLiteral("close button");
        QTest::newRow("the File menu's exit") << QStringLiteral("File menu");
    }

    // The frame is started with its folder on a share gone away, ended, and
    // started again at once, while the first start's listing still hangs in
    // the share. The second window ends on Escape, the close button or the
    // File menu's exit given the moment it appears, not after the listing's
    // limit (the folder dialog would come then), with its settings whole.
    void second_start_ends_at_once_while_the_first_listing_hangs()
    {
        QFETCH(QString, ending);
        StuckShare share;
        QCOMPARE(share.start_with_stuck_album(), QString());
        const QString stuck = share.stuck();
        const QJsonObject settings{{"last_folder", stuck}, {"show_help_on_start", false}, {"topmost", true}};

        Program first;
        QVERIFY(first.start(desktop, settings));
        // Its listing has reached the server, and will outlive the first start.
        QTRY_COMPARE_WITH_TIMEOUT(share.listings_held(QStringLiteral("album-stuck")), 1, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(workers_in_share(first.app()), 1, WAIT_MS);
        desktop.press(first.window, QStringLiteral("Escape"));
        QVERIFY(first.process.waitForFinished(WAIT_MS));
        // Killed with its window, its worker passes from one wait to the next
        // in the kernel: the listing stays held once it settles.
        QTRY_COMPARE_WITH_TIMEOUT(workers_in_share(first.app()), 1, WAIT_MS);

        Program second;
        QVERIFY(second.start(desktop, settings));
        // At once, as a user who meant to end it does.
        QElapsedTimer clock;
        clock.start();
        if (ending == QLatin1String("Escape")) {
            desktop.press(second.window, QStringLiteral("Escape"));
        } else if (ending == QLatin1String("T, then Escape")) {
            desktop.press(second.window, QStringLiteral("t"));
            QTRY_VERIFY_WITH_TIMEOUT(!on_top(second), WAIT_MS);
            clock.start();
            desktop.press(second.window, QStringLiteral("Escape"));
        } else if (ending == QLatin1String("close button")) {
            desktop.tool("wmctrl", {"-i", "-c", second.window});
        } else {
            QVERIFY(choose_in_file_menu(desktop, second, QStringLiteral("Down Down Return")));
        }
        QCOMPARE(ending_problem(second, clock, READ_TIMEOUT_MS / 3,
                                {.last_folder = stuck, .topmost = ending != QLatin1String("T, then Escape")}),
                 QString());
        QCOMPARE(second.output(), QString());
    }

    // The folder dialog opens where an entry is on a server gone away: the
    // dialog's own process waits for it in the kernel. Cancelled, the dialog
    // goes, and the window answers keys and ends on Escape, which a dialog
    // in the window's own process would have held for good.
    void folder_dialog_over_a_dead_entry()
    {
        FuseShare share;
        if (const QString why = share.start({{"a.png", solid_picture(300, 200, GREEN)}}); !why.isEmpty())
            QFAIL(qPrintable(why));
        QVERIFY(QDir(share.source()).mkdir(QStringLiteral("server-dead")));
        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", share.mount()}, {"show_help_on_start", false}, {"delay", 600000}},
                              {.cwd = share.mount()}));
        QTRY_VERIFY_WITH_TIMEOUT(near(centre_colour(desktop, program), GREEN), WAIT_MS);

        // File, then its first entry.
        QVERIFY(choose_in_file_menu(desktop, program, QStringLiteral("Down Return")));
        const QString dialog = desktop.wait_for_dialog(FOLDER_DIALOG, program.window, WAIT_MS);
        QVERIFY2(!dialog.isEmpty(), "the folder dialog did not open over the window");
        const qint64 dialog_pid = desktop.window_pid(dialog);
        QVERIFY(dialog_pid > 0 && dialog_pid != program.process.processId());
        QTRY_VERIFY_WITH_TIMEOUT(waits_for_a_share(dialog_pid), WAIT_MS);

        desktop.press(dialog, QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(desktop.windows(FOLDER_DIALOG).isEmpty(), WAIT_MS);
        QVERIFY(t_puts_on_top(program));
        QCOMPARE(escape_problem(program, {.last_folder = share.mount(), .topmost = true}), QString());
    }

    // A display profile set on the root window while a photo is shown applies
    // from the next photo on; taken away, the next photo is in sRGB again.
    void display_profile_applies_from_next_photo()
    {
        const QString romm = QStringLiteral("/usr/share/color/icc/ghostscript/rommrgb.icc");
        ScreenProfile screen(desktop);
        QVERIFY(screen.set(QString()));
        // Three photos of one colour, tagged sRGB: any one shown is the next.
        QTemporaryDir photos;
        const QColor colour(200, 60, 50);
        const QString source = photos.filePath(QStringLiteral("source.png"));
        QVERIFY(solid_picture(300, 200, colour).save(source));
        for (int i = 0; i < 3; ++i)
            QVERIFY(save_in_profile(source, photos.filePath(QStringLiteral("%1.png").arg(i)), QStringLiteral("sRGB")));
        QVERIFY(QFile::remove(source));
        // What the colour is on a screen with the ROMM profile: the same colour
        // converted into ROMM by LittleCMS, through Pillow.
        QTemporaryDir scratch;
        const QString converted = scratch.filePath(QStringLiteral("romm.png"));
        QVERIFY(solid_picture(300, 200, colour).save(scratch.filePath(QStringLiteral("source.png"))));
        QVERIFY(save_in_profile(scratch.filePath(QStringLiteral("source.png")), converted, romm));
        const QColor on_romm_screen = QImage(converted).pixelColor(150, 100);
        QVERIFY2(!near(on_romm_screen, colour), qPrintable(on_romm_screen.name()));

        Program program;
        QVERIFY(program.start(desktop, {{"last_folder", photos.path()}, {"show_help_on_start", false}, {"delay", 600000}}));
        QTRY_VERIFY_WITH_TIMEOUT(near(centre_colour(desktop, program), colour), WAIT_MS);

        QVERIFY(screen.set(romm));
        desktop.press(program.window, QStringLiteral("Right"));
        QTRY_VERIFY2_WITH_TIMEOUT(near(centre_colour(desktop, program), on_romm_screen),
                                  qPrintable(centre_colour(desktop, program).name()), WAIT_MS);

        QVERIFY(screen.set(QString()));
        desktop.press(program.window, QStringLiteral("Right"));
        QTRY_VERIFY_WITH_TIMEOUT(near(centre_colour(desktop, program), colour), WAIT_MS);
        QVERIFY2(!program.output().contains(QLatin1String("이미지 표시 실패")), qPrintable(program.output()));

        desktop.press(program.window, QStringLiteral("Escape"));
        QVERIFY(program.process.waitForFinished(WAIT_MS));
    }

private:
    Desktop desktop;

    // Whether the window manager shows the window on top.
    bool on_top(const Program &program) const
    {
        return desktop.property(program.window, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE");
    }

    // T puts the window on top: whether the window manager shows it so
    // within WAIT_MS, which it does only if the window takes keys.
    bool t_puts_on_top(const Program &program) const
    {
        desktop.press(program.window, QStringLiteral("t"));
        return QTest::qWaitFor([&] { return on_top(program); }, WAIT_MS);
    }

    // Escape, and what keeps the program from ending well on it within ms
    // (see ending_problem); empty when nothing does.
    QString escape_problem(Program &program, const SavedAtEnd &saved, qint64 ms = WAIT_MS) const
    {
        desktop.press(program.window, QStringLiteral("Escape"));
        QElapsedTimer asked;
        asked.start();
        return ending_problem(program, asked, ms, saved);
    }

    // A visible window of the process titled as the main window, other than it.
    QString other_window(qint64 pid, const QString &main) const
    {
        for (const QString &id : desktop.windows(pid, MAIN_WINDOW))
            if (id != main)
                return id;
        return {};
    }
};

QTEST_GUILESS_MAIN(TestPhotoChanges)
#include "test_photo_changes.moc"
