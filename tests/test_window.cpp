// The real program in a real window: a virtual X server with a real window
// manager (started by scripts/test), driven with xdotool and read with xprop,
// xwininfo and import, as a person at the desktop would see it. What the
// window manager does with the window is tried under two: openbox, and KWin
// on X11 (compositing) on a second virtual X server.

#include "real_program.h"

#include <QRegularExpression>
#include <memory>

// How long the window system may take to show a change: generous, since CI
// machines are busy, and a passing check returns as soon as it holds.
constexpr int WAIT_MS = 15000;

// The desktops of the window manager's cases, as data rows.
const QStringList DESKTOPS = {QStringLiteral("openbox"), QStringLiteral("kwin")};

// Takes the desktop of the row, or skips the row, saying why it cannot run.
#define USE_DESKTOP(name)                                                                                              \
    do {                                                                                                               \
        const QString why = use_desktop(name);                                                                         \
        if (!why.isEmpty())                                                                                            \
            QSKIP(qPrintable(why));                                                                                    \
    } while (false)

class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void shows_photo_and_saves_on_window_manager_close();
    void modes_visible_to_window_manager_data();
    void modes_visible_to_window_manager();
    void double_click_removes_and_restores_frame_data();
    void double_click_removes_and_restores_frame();
    void frame_goes_where_outer_size_is_kept_data();
    void frame_goes_where_outer_size_is_kept();
    void drag_follows_pointer_data();
    void drag_follows_pointer();
    void drag_toggle_drag_data();
    void drag_toggle_drag();
    void stale_frame_extents_move_nothing_data();
    void stale_frame_extents_move_nothing();
    void fade_steps_reach_window_system_data();
    void fade_steps_reach_window_system();
    void help_box_on_first_start_only();

private:
    Desktop desktop; // the shared one under openbox, unless the row asks for KWin's
    std::unique_ptr<Program> program;
    QString window;

    QString use_desktop(const QString &name);
    void start(const QJsonObject &settings);
    QJsonObject saved() const { return program->saved(); }
    QRect client_rect(const QString &id);
    QRect outer_rect(const QString &id);
    QList<int> frame_extents(const QString &id);
    QString property(const QString &id, const QString &name) { return desktop.property(id, name); }
    QImage screenshot(const QString &id) { return desktop.screenshot(id, program->dir.filePath("shot.png")); }
    void press(const QString &keys) { desktop.press(window, keys); }
    void double_click_photo();
    void wait_for_frame(bool frameless, QList<int> *extents = nullptr);
    bool wait_exit(int ms = WAIT_MS) { return program->wait_exit(ms); }
};

void TestWindow::initTestCase()
{
    if (desktop.display.isEmpty())
        QSKIP("needs SEBOM_TEST_DISPLAY: a virtual X server with a window manager (scripts/test starts one)");
}

// The display of that desktop for the tools and the program; empty, or why
// that desktop cannot be used.
QString TestWindow::use_desktop(const QString &name)
{
    if (name == QLatin1String("openbox")) {
        desktop.display = qEnvironmentVariable("SEBOM_TEST_DISPLAY");
        return {};
    }
    desktop.display = qEnvironmentVariable("SEBOM_TEST_DISPLAY_KWIN");
    if (!desktop.display.isEmpty())
        return {};
    desktop.display = qEnvironmentVariable("SEBOM_TEST_DISPLAY");
    const QString problem = qEnvironmentVariable("SEBOM_TEST_KWIN_PROBLEM");
    return QStringLiteral("KWin could not be started: ")
           + (problem.isEmpty() ? QStringLiteral("SEBOM_TEST_DISPLAY_KWIN is not set (scripts/test starts KWin on X11)")
                                : problem);
}

void TestWindow::cleanup()
{
    desktop.display = qEnvironmentVariable("SEBOM_TEST_DISPLAY"); // the cases without a window manager column run under openbox
    program.reset();
}

// The program keeps its settings beside its executable: each test has a copy
// of its own, with one photo unless the test gave it others, started again
// from the same folder when the test starts it again.
void TestWindow::start(const QJsonObject &settings)
{
    if (!program) {
        program = std::make_unique<Program>();
        QVERIFY(program->add_photo("a.png", solid_picture(120, 80, QColor(0, 200, 0))));
    }
    QJsonObject o = settings;
    o.insert("last_folder", program->photos());
    QVERIFY2(program->start(desktop, o, {.forward_output = true}), "the main window did not appear");
    window = program->window;
}

QRect TestWindow::client_rect(const QString &id)
{
    QString info = desktop.tool("xwininfo", {"-id", id});
    auto number = [&](const char *label) {
        QRegularExpression re(QString(label) + ":\\s+(-?\\d+)");
        return re.match(info).captured(1).toInt();
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

// The window with the frame the window manager put around it, if any: its
// ancestor among the root window's children.
QRect TestWindow::outer_rect(const QString &id)
{
    static const QRegularExpression root_re(QStringLiteral("Root window id: (0x[0-9a-f]+)"));
    static const QRegularExpression parent_re(QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
    QString at = id;
    for (int depth = 0; depth < 8; ++depth) {
        const QString tree = desktop.tool("xwininfo", {"-id", at, "-tree"});
        const QString root = root_re.match(tree).captured(1), parent = parent_re.match(tree).captured(1);
        if (root.isEmpty() || parent.isEmpty())
            return {};
        if (parent == root)
            return client_rect(at);
        at = parent;
    }
    return {};
}

QList<int> TestWindow::frame_extents(const QString &id)
{
    QList<int> values;
    QString text = property(id, "_NET_FRAME_EXTENTS").section('=', 1);
    for (const QString &part : text.split(',', Qt::SkipEmptyParts))
        values << part.trimmed().toInt();
    return values; // left, right, top, bottom; none when the window carries none
}

// No frame: extents of nothing, or none at all (KWin gives none to a window
// that never had a frame).
static bool no_frame(const QList<int> &extents)
{
    return extents.isEmpty() || extents == QList<int>{0, 0, 0, 0};
}

void TestWindow::shows_photo_and_saves_on_window_manager_close()
{
    start({{"show_help_on_start", false}, {"geometry", "500x700+200+100"}});
    const QRect client = client_rect(window);
    QCOMPARE(client.width(), 500);
    const int menu = client.height() - 700; // the content area lies below the menu bar
    QVERIFY2(menu > 10 && menu < 60, qPrintable(QString::number(menu)));

    // Wait for the first fade to settle, then look at what the window shows.
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT((shot = screenshot(window)).pixelColor(250, menu + 350).green() > 180, WAIT_MS);
    QCOMPARE(shot.size(), client.size());
    QCOMPARE(shot.pixelColor(250, menu + 350), QColor(0, 200, 0));           // the photo, centred
    QCOMPARE(shot.pixelColor(250 - 55, menu + 350 - 35), QColor(0, 200, 0));  // its actual size: 120 x 80
    QCOMPARE(shot.pixelColor(250 - 65, menu + 350), QColor(Qt::black));      // black around it
    QCOMPARE(shot.pixelColor(250, menu + 350 + 45), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(10, menu + 690), QColor(Qt::black));

    // Close through the window manager: asked to close the window (as its
    // Alt+F4 or close button do, but with no need of the keyboard focus), it
    // sends the program the close request.
    QFile::remove(program->config_path());
    const QList<int> extents = frame_extents(window);
    desktop.tool("wmctrl", {"-i", "-c", window});
    QVERIFY(wait_exit());
    QCOMPARE(extents.size(), 4);
    const QString expected = QStringLiteral("500x700+%1+%2").arg(client.x() - extents[0]).arg(client.y() - extents[2]);
    QCOMPARE(saved().value("geometry").toString(), expected);
}

void TestWindow::modes_visible_to_window_manager_data()
{
    QTest::addColumn<QString>("window_manager");
    for (const QString &manager : DESKTOPS)
        QTest::newRow(qPrintable(manager)) << manager;
}

void TestWindow::modes_visible_to_window_manager()
{
    QFETCH(QString, window_manager);
    USE_DESKTOP(window_manager);
    // No tick after the one of the start: a fade would pass through 0.8 on its way.
    start({{"show_help_on_start", false}, {"delay", 600000}});
    // Qt writes the full opacity only when a fade ends: the fade of the start is over.
    QTRY_VERIFY_WITH_TIMEOUT(property(window, "_NET_WM_WINDOW_OPACITY").endsWith("= 4294967295"), WAIT_MS);
    press("t");
    QTRY_VERIFY_WITH_TIMEOUT(property(window, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"), WAIT_MS);
    press("a");
    QTRY_VERIFY_WITH_TIMEOUT(property(window, "_NET_WM_WINDOW_OPACITY").endsWith("= 3435973836"), WAIT_MS); // 0.8
    QCOMPARE(saved().value("topmost").toBool(), true);
    QCOMPARE(saved().value("alpha_mode").toBool(), true);
    press("T A");
    QTRY_VERIFY_WITH_TIMEOUT(!property(window, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"), WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(property(window, "_NET_WM_WINDOW_OPACITY").endsWith("= 4294967295"), WAIT_MS);
    press("Escape");
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("topmost").toBool(), false);
    QCOMPARE(saved().value("alpha_mode").toBool(), false);
}

void TestWindow::double_click_removes_and_restores_frame_data()
{
    QTest::addColumn<QString>("window_manager");
    QTest::addColumn<bool>("frameless_start");
    QTest::addColumn<bool>("drag_first");
    for (const QString &manager : DESKTOPS)
        for (bool frameless : {false, true})
            for (bool drag : {false, true})
                QTest::addRow("%s, %s start%s", qPrintable(manager), frameless ? "frameless" : "framed",
                              drag ? ", after a drag" : "")
                    << manager << frameless << drag;
}

// Each double click takes the frame away or gives it back, from either start,
// and after a drag (the window manager has moved the window) as before one:
// the window manager draws the frame or not (its extents and the outer size),
// and the photo keeps its place and its size, the frame coming and going
// around it. Two pairs of toggles, and the window is exactly where it was.
void TestWindow::double_click_removes_and_restores_frame()
{
    QFETCH(QString, window_manager);
    QFETCH(bool, frameless_start);
    QFETCH(bool, drag_first);
    USE_DESKTOP(window_manager);
    start({{"show_help_on_start", false}, {"geometry", "500x700+300+120"}, {"borderless", frameless_start}});
    wait_for_frame(frameless_start);
    QTRY_COMPARE_WITH_TIMEOUT(outer_rect(window).topLeft(), QPoint(300, 120), WAIT_MS);
    if (drag_first) {
        const QRect client = client_rect(window);
        const QPoint by(150, 100);
        desktop.drag(client.topLeft() + QPoint(60, client.height() / 2), by);
        QTRY_COMPARE_WITH_TIMEOUT(client_rect(window).topLeft(), client.topLeft() + by, WAIT_MS);
    }
    const QRect photo = client_rect(window); // the window itself, menu bar and photo
    QCOMPARE(photo.width(), 500);
    const QRect outer = outer_rect(window);
    QList<int> framed; // the extents of the frame, once seen
    auto check_frame = [&](bool frameless) {
        QList<int> extents;
        if (frameless) {
            QTRY_VERIFY_WITH_TIMEOUT(no_frame(extents = frame_extents(window)), WAIT_MS);
            QTRY_COMPARE_WITH_TIMEOUT(outer_rect(window), photo, WAIT_MS);
        } else {
            // A title bar, and the same frame each time.
            QTRY_VERIFY_WITH_TIMEOUT((extents = frame_extents(window)).value(2) > 0, WAIT_MS);
            QCOMPARE(extents.size(), 4);
            if (framed.isEmpty())
                framed = extents;
            QCOMPARE(extents, framed);
            QTRY_COMPARE_WITH_TIMEOUT(outer_rect(window), photo.adjusted(-extents[0], -extents[2], extents[1], extents[3]),
                                      WAIT_MS);
        }
        QTRY_COMPARE_WITH_TIMEOUT(client_rect(window), photo, WAIT_MS);
    };
    check_frame(frameless_start);
    if (QTest::currentTestFailed())
        return;
    for (int toggle = 1; toggle <= 4; ++toggle) {
        const bool frameless = frameless_start != (toggle % 2 == 1);
        double_click_photo();
        check_frame(frameless);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(saved().value("borderless").toBool(!frameless), frameless, WAIT_MS);
    }
    QCOMPARE(outer_rect(window), outer);
    press("Escape");
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("borderless").toBool(!frameless_start), frameless_start);
    QCOMPARE(saved().value("geometry").toString(),
             QStringLiteral("500x700+%1+%2").arg(outer.x()).arg(outer.y()));
}

void TestWindow::frame_goes_where_outer_size_is_kept_data()
{
    QTest::addColumn<QString>("window_manager");
    for (const QString &manager : DESKTOPS)
        QTest::newRow(qPrintable(manager)) << manager;
}

// mutter, once it has placed a framed window, gives it the frame's whole place
// when the frame goes: the photo would grow by the title bar, and that size be
// saved. keep_outer_size.py does the same to the window here: the photo area
// keeps its place and its size all the same.
void TestWindow::frame_goes_where_outer_size_is_kept()
{
    QFETCH(QString, window_manager);
    USE_DESKTOP(window_manager);
    start({{"show_help_on_start", false}, {"geometry", "240x300+300+300"}});
    wait_for_frame(false);
    QTRY_COMPARE_WITH_TIMEOUT(outer_rect(window).topLeft(), QPoint(300, 300), WAIT_MS);
    QProcess window_manager_answer;
    window_manager_answer.setProcessEnvironment(desktop.environment());
    window_manager_answer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window_manager_answer.start(QStringLiteral(SEBOM_SOURCE_DIR "/tests/tools/keep_outer_size.py"), {window});
    QVERIFY2(!wait_for_line(window_manager_answer, "ready", WAIT_MS).isEmpty(), "keep_outer_size.py did not start");
    const QRect photo = client_rect(window);
    double_click_photo();
    const QByteArray kept = wait_for_line(window_manager_answer, "kept", WAIT_MS);
    QVERIFY2(!kept.isEmpty(), "the frame did not go");
    QTRY_COMPARE_WITH_TIMEOUT(client_rect(window), photo, WAIT_MS);
    QVERIFY(no_frame(frame_extents(window)));
    QTRY_COMPARE_WITH_TIMEOUT(saved().value("borderless").toBool(), true, WAIT_MS);
    press("Escape");
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("geometry").toString(),
             QStringLiteral("240x300+%1+%2").arg(photo.x()).arg(photo.y()));
}

void TestWindow::drag_follows_pointer_data()
{
    QTest::addColumn<QString>("window_manager");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("borderless");
    QTest::addColumn<QPoint>("by");
    for (const QString &manager : DESKTOPS) {
        const QByteArray d = manager.toUtf8();
        for (bool borderless : {false, true}) {
            const char *frame = borderless ? "frameless" : "framed";
            QTest::addRow("%s, photo, %s, +150+100", d.data(), frame) << manager << "photo" << borderless << QPoint(150, 100);
            QTest::addRow("%s, photo, %s, -40-25", d.data(), frame) << manager << "photo" << borderless << QPoint(-40, -25);
            QTest::addRow("%s, clock, %s, +10+10", d.data(), frame) << manager << "clock" << borderless << QPoint(10, 10);
        }
    }
}

// The window moves exactly as far as the pointer, wherever the press lands,
// framed or not: its outer corner as the window system has it, before and
// after, and as the settings file keeps it.
void TestWindow::drag_follows_pointer()
{
    QFETCH(QString, window_manager);
    QFETCH(QString, widget);
    QFETCH(bool, borderless);
    QFETCH(QPoint, by);
    USE_DESKTOP(window_manager);
    start({{"show_help_on_start", false}, {"geometry", "500x700+300+120"}, {"borderless", borderless}});
    QList<int> extents;
    if (borderless) {
        // A window that never had a frame may carry no extents at all (KWin).
        QTRY_VERIFY_WITH_TIMEOUT(no_frame(extents = frame_extents(window)), WAIT_MS);
        extents = {0, 0, 0, 0};
    } else {
        QTRY_VERIFY_WITH_TIMEOUT((extents = frame_extents(window)).value(2) > 0, WAIT_MS); // a title bar
        QCOMPARE(extents.size(), 4);
    }
    const QRect client = client_rect(window);
    const QPoint outer = client.topLeft() - QPoint(extents[0], extents[2]);
    const int menu = client.height() - 700;
    const QPoint content(client.x(), client.y() + menu);
    // The photo well inside; the clock in the content's top-right corner.
    const QPoint grip = content + (widget == "clock" ? QPoint(500 - 30, 22) : QPoint(50, 60));
    desktop.drag(grip, by);
    QTRY_COMPARE_WITH_TIMEOUT(client_rect(window).topLeft(), client.topLeft() + by, WAIT_MS);
    press("Escape");
    QVERIFY(wait_exit());
    const QPoint moved = outer + by;
    QCOMPARE(saved().value("geometry").toString(), QStringLiteral("500x700+%1+%2").arg(moved.x()).arg(moved.y()));
}

void TestWindow::double_click_photo()
{
    const QPoint photo = client_rect(window).center();
    desktop.tool("xdotool", {"mousemove", QString::number(photo.x()), QString::number(photo.y())});
    desktop.tool("xdotool", {"click", "--repeat", "2", "--delay", "60", "1"});
}

// Waits until the window manager has the window framed (a title bar) or
// frameless, and gives the frame's extents: left, right, top, bottom.
void TestWindow::wait_for_frame(bool frameless, QList<int> *extents)
{
    QList<int> seen;
    if (frameless)
        // A window that never had a frame may carry no extents at all (KWin).
        QTRY_VERIFY_WITH_TIMEOUT(no_frame(seen = frame_extents(window)), WAIT_MS);
    else
        QTRY_VERIFY_WITH_TIMEOUT((seen = frame_extents(window)).value(2) > 0 && seen.size() == 4, WAIT_MS);
    if (extents)
        *extents = frameless ? QList<int>{0, 0, 0, 0} : seen;
}

void TestWindow::drag_toggle_drag_data()
{
    QTest::addColumn<QString>("window_manager");
    QTest::addColumn<bool>("frameless_start");
    for (const QString &manager : DESKTOPS) {
        QTest::addRow("%s, framed start", qPrintable(manager)) << manager << false;
        QTest::addRow("%s, frameless start", qPrintable(manager)) << manager << true;
    }
}

// As people do it: a drag, the frame taken away or given back, a drag, the
// frame toggled again, a drag. Each drag moves the window exactly as far as
// the pointer, the first after a toggle too, and the place saved at the end is
// where the window system has the frame's corner.
void TestWindow::drag_toggle_drag()
{
    QFETCH(QString, window_manager);
    QFETCH(bool, frameless_start);
    USE_DESKTOP(window_manager);
    start({{"show_help_on_start", false}, {"geometry", "500x700+300+120"}, {"borderless", frameless_start}});
    bool frameless = frameless_start;
    const QPoint by(150, 100);
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            frameless = !frameless;
            double_click_photo();
        }
        QList<int> extents;
        wait_for_frame(frameless, &extents);
        if (QTest::currentTestFailed())
            return;
        const QPoint corner = outer_rect(window).topLeft();
        QTRY_COMPARE_WITH_TIMEOUT(client_rect(window).topLeft(), corner + QPoint(extents[0], extents[2]), WAIT_MS);
        const QRect client = client_rect(window);
        // Alternately down and up, so the window stays on the screen.
        const QPoint move = round % 2 ? -by : by;
        desktop.drag(client.topLeft() + QPoint(60, client.height() / 2), move);
        QTRY_COMPARE_WITH_TIMEOUT(client_rect(window).topLeft(), client.topLeft() + move, WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(outer_rect(window).topLeft(), corner + move, WAIT_MS);
    }
    const QPoint corner = outer_rect(window).topLeft();
    press("Escape");
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("geometry").toString(), QStringLiteral("500x700+%1+%2").arg(corner.x()).arg(corner.y()));
    QCOMPARE(saved().value("borderless").toBool(frameless_start), frameless);
}

void TestWindow::stale_frame_extents_move_nothing_data()
{
    QTest::addColumn<QString>("window_manager");
    for (const QString &manager : DESKTOPS)
        QTest::newRow(qPrintable(manager)) << manager;
}

// mutter leaves a title bar's extents (0, 0, 37, 0) on a window whose frame it
// took away. Such extents cannot be true of a window without a frame: the
// place saved is where the window is, and the next start opens it there, not
// 37 pixels higher each time.
void TestWindow::stale_frame_extents_move_nothing()
{
    QFETCH(QString, window_manager);
    USE_DESKTOP(window_manager);
    start({{"show_help_on_start", false}, {"geometry", "500x700+300+200"}, {"borderless", true}});
    wait_for_frame(true);
    QTRY_COMPARE_WITH_TIMEOUT(outer_rect(window).topLeft(), QPoint(300, 200), WAIT_MS);
    // As mutter leaves them.
    desktop.tool("xprop", {"-id", window, "-f", "_NET_FRAME_EXTENTS", "32c", "-set", "_NET_FRAME_EXTENTS", "0,0,37,0"});
    QTRY_COMPARE_WITH_TIMEOUT(frame_extents(window), (QList<int>{0, 0, 37, 0}), WAIT_MS);
    press("Escape");
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("geometry").toString(), QStringLiteral("500x700+300+200"));

    start(saved()); // as the program wrote it
    wait_for_frame(true);
    QTRY_COMPARE_WITH_TIMEOUT(outer_rect(window).topLeft(), QPoint(300, 200), WAIT_MS);
    press("Escape");
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("geometry").toString(), QStringLiteral("500x700+300+200"));
}

void TestWindow::fade_steps_reach_window_system_data()
{
    QTest::addColumn<QString>("window_manager");
    QTest::addColumn<bool>("translucent");
    for (const QString &manager : DESKTOPS) {
        QTest::addRow("%s", qPrintable(manager)) << manager << false;
        QTest::addRow("%s, translucent", qPrintable(manager)) << manager << true;
    }
}

// A change of photo fades the window: every opacity of the fade reaches the
// X server, in order, each after its wait, and the window ends at its base
// opacity, whichever window manager (and compositor) runs.
void TestWindow::fade_steps_reach_window_system()
{
    QFETCH(QString, window_manager);
    QFETCH(bool, translucent);
    USE_DESKTOP(window_manager);
    PropertyRecorder recorder(desktop, QStringLiteral("_NET_WM_WINDOW_OPACITY"));
    QVERIFY2(recorder.ready(WAIT_MS), "the recorder did not start");
    // A second photo to change to, and no tick after the one of the start.
    program = std::make_unique<Program>();
    QVERIFY(program->add_photo("a.png", solid_picture(120, 80, QColor(0, 200, 0))));
    QVERIFY(program->add_photo("b.png", solid_picture(120, 80, QColor(200, 0, 0))));
    start({{"show_help_on_start", false}, {"delay", 600000}, {"alpha_mode", translucent}});
    const quint32 id = window.toUInt();
    const auto fade = fade_changes(translucent ? 0.8 : 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(find_fade(recorder.changes(id), fade, 0) >= 0, WAIT_MS); // the start's
    press("Right");
    QTRY_VERIFY_WITH_TIMEOUT(find_fade(recorder.changes(id), fade, 1) >= 0, WAIT_MS);
    const QList<PropertyRecorder::Change> changes = recorder.changes(id);
    const qsizetype at = find_fade(changes, fade, 1);
    const QString too_soon = fade_step_too_soon(changes, at, fade);
    QVERIFY2(too_soon.isEmpty(), qPrintable(too_soon));
    // Nothing after the fade's last value: the window rests at its base opacity.
    QCOMPARE(changes.size(), at + fade.size());
    const QString rest = translucent ? QStringLiteral("= 3435973836") : QStringLiteral("= 4294967295");
    QVERIFY(property(window, "_NET_WM_WINDOW_OPACITY").endsWith(rest));
    press("Escape");
    QVERIFY(wait_exit());
}

void TestWindow::help_box_on_first_start_only()
{
    start({}); // a settings file that says nothing of the help box
    QString help = desktop.wait_for_window(HELP_BOX, program->process.processId(), 5000);
    QVERIFY2(!help.isEmpty(), "the help box did not open by itself");
    desktop.press(help, "Return");
    QTRY_VERIFY_WITH_TIMEOUT(desktop.windows(HELP_BOX).isEmpty(), WAIT_MS);
    press("Escape");
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("show_help_on_start").toBool(true), false);

    start(saved()); // the settings file as the program wrote it
    QVERIFY(desktop.wait_for_window(HELP_BOX, program->process.processId(), 1500).isEmpty());
    press("Escape");
    QVERIFY(wait_exit());
}

QTEST_GUILESS_MAIN(TestWindow)
#include "test_window.moc"
