// The real program on a desktop whose X window manager is a tiling
// compositor's (tests/tools/tiling_wm.py stands in for XWayland's under sway
// or labwc): it composites but ignores the window system's opacity, and it
// refuses moves without a word. Read from the X server: the window's own
// pixels and their alpha, its place, and the settings file.

#include "real_program.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <memory>

constexpr int WAIT_MS = 15000;
// Where the stand-in window manager puts every window it maps.
const QPoint TILE(40, 30);

class TestTilingDesktop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void fade_and_translucency_painted_in_pixels();
    void refused_move_saves_where_the_window_is();

private:
    Desktop desktop; // on an X server of the test's own
    QTemporaryDir desktop_dir; // the X server's process and log
    QProcess window_manager;
    std::unique_ptr<Program> program;
    QString window;

    void start(const QJsonObject &settings);
    QJsonObject saved() const { return program->saved(); }
    QString info() { return desktop.tool("xwininfo", {"-id", window}); }
    int info_number(const QString &label)
    {
        return QRegularExpression(label + ":\\s+(-?\\d+)").match(info()).captured(1).toInt();
    }
    QList<int> alpha_at(const QList<QPoint> &points);
    QColor pixel_at(QPoint point);
    bool wait_exit() { return program->wait_exit(WAIT_MS); }

    static inline const QString TOOLS = QStringLiteral(SEBOM_SOURCE_DIR "/tests/tools/");
    static inline const QString DESKTOPS = QStringLiteral(SEBOM_SOURCE_DIR "/tests/desktops/");
};

void TestTilingDesktop::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        QSKIP("needs Xvfb (scripts/test installs it)");
    // An X server of its own: the window manager of the shared one is openbox.
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(DESKTOPS + "start-desktop", {desktop_dir.path(), "--from", "200", "--no-wm"});
    QVERIFY2(start.waitForFinished(90000) && start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0,
             "no virtual X server (tests/desktops/start-desktop said why above)");
    desktop.display = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    QVERIFY(!desktop.display.isEmpty());
    window_manager.setProcessEnvironment(desktop.environment());
    window_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window_manager.start(TOOLS + "tiling_wm.py", {QString::number(TILE.x()), QString::number(TILE.y())});
    QVERIFY2(!wait_for_line(window_manager, "ready", 60000).isEmpty(), "the stand-in window manager did not come up");
}

void TestTilingDesktop::cleanupTestCase()
{
    if (window_manager.state() != QProcess::NotRunning) {
        window_manager.terminate();
        window_manager.waitForFinished(5000);
    }
    QProcess::execute(DESKTOPS + "start-desktop", {"--stop", desktop_dir.path()});
}

void TestTilingDesktop::cleanup()
{
    program.reset();
}

// A copy of the program with two photos, red then blue, for a quiet start.
void TestTilingDesktop::start(const QJsonObject &settings)
{
    program = std::make_unique<Program>();
    QVERIFY(program->install());
    QVERIFY(program->add_photo("a.png", solid_picture(120, 80, QColor(200, 0, 0))));
    QVERIFY(program->add_photo("b.png", solid_picture(120, 80, QColor(0, 0, 200))));
    program->write_settings(settings);
    QVERIFY2(program->launch(desktop, {.forward_output = true}), "the main window did not appear");
    window = program->window;
}

QList<int> TestTilingDesktop::alpha_at(const QList<QPoint> &points)
{
    QStringList args{window};
    for (const QPoint &p : points)
        args << QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
    QList<int> values;
    for (const QString &v : desktop.tool(TOOLS + "window_alpha.py", args).split(' ', Qt::SkipEmptyParts))
        values << v.toInt();
    return values;
}

// The colour and alpha of the window's own pixel at point; invalid when it
// cannot be read.
QColor TestTilingDesktop::pixel_at(QPoint point)
{
    const QStringList values =
        desktop.tool(TOOLS + "window_alpha.py", {"--pixel", window, QStringLiteral("%1,%2").arg(point.x()).arg(point.y())})
            .split(' ', Qt::SkipEmptyParts);
    if (values.size() != 4)
        return {};
    return QColor(values[0].toInt(), values[1].toInt(), values[2].toInt(), values[3].toInt());
}

// The compositor ignores the window's opacity property, so the frame paints
// its own: every pixel of it (menu bar, photo, clock) carries the opacity as
// its alpha, through the fade's steps and in translucent mode, and the
// property is never set, so a compositor that honours it would not fade twice.
void TestTilingDesktop::fade_and_translucency_painted_in_pixels()
{
    start({{"delay", 600000}, {"geometry", "500x700+300+120"}});
    QCOMPARE(info_number("Depth"), 32);
    const int height = info_number("Height");
    const int menu = height - 700;
    QVERIFY2(menu > 10 && menu < 60, qPrintable(QString::number(menu)));
    const QPoint bar(480, menu / 2), photo(250, menu + 350), clock(470, menu + 22);
    // The start has ended: the start-up tick has moved on to b (blue) once
    // it was ready, and its fade is over, the window opaque. The first
    // photo is opaque too before that fade, so opacity alone does not say it.
    const auto tick_shown = [&] {
        const QColor at_photo = pixel_at(photo);
        return at_photo.isValid() && at_photo.blue() > 150 && at_photo.red() < 50 && at_photo.green() < 50
               && alpha_at({bar, photo, clock}) == QList<int>{255, 255, 255};
    };
    QTRY_VERIFY_WITH_TIMEOUT(tick_shown(), WAIT_MS);
    QVERIFY(desktop.property(window, "_NET_WM_WINDOW_OPACITY").contains("not found"));

    // The fade of a move, read from the photo's pixels while it runs.
    QProcess watch;
    watch.setProcessEnvironment(desktop.environment());
    watch.start(TOOLS + "window_alpha.py", {"--watch", "5", window, QStringLiteral("%1,%2").arg(photo.x()).arg(photo.y())});
    QVERIFY(!wait_for_line(watch, "ready", WAIT_MS).isEmpty());
    desktop.tool("xdotool", {"key", "Right"});
    QVERIFY(watch.waitForFinished(WAIT_MS));
    QList<int> seen;
    for (const QByteArray &line : watch.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            seen << line.trimmed().toInt();
    // Each value is one of the fade's steps from 1.0, or 1.0 again at its end.
    QList<int> steps;
    for (double step : fade_opacities(1.0))
        steps << qRound(255 * step);
    QSet<int> dimmed;
    for (int value : seen) {
        const bool a_step = std::any_of(steps.begin(), steps.end(), [&](int s) { return std::abs(s - value) <= 2; });
        QVERIFY2(a_step, qPrintable(QStringLiteral("alpha %1 is no step of the fade").arg(value)));
        if (value < 250)
            dimmed << value;
    }
    QVERIFY2(dimmed.size() >= 3, qPrintable(QStringLiteral("the fade showed %1 steps").arg(dimmed.size())));
    QVERIFY2(!seen.isEmpty() && seen.last() == 255, "the fade did not end opaque");

    // Translucent: 0.8 everywhere, photo, clock and menu bar alike.
    desktop.tool("xdotool", {"key", "a"});
    const auto near_204 = [&] {
        const QList<int> a = alpha_at({bar, photo, clock});
        return a.size() == 3 && std::all_of(a.begin(), a.end(), [](int v) { return std::abs(v - 204) <= 2; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(near_204(), WAIT_MS);
    QVERIFY(desktop.property(window, "_NET_WM_WINDOW_OPACITY").contains("not found"));
    desktop.tool("xdotool", {"key", "Escape"});
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("alpha_mode").toBool(), true);
}

// The window manager keeps the window in its tile, whatever place the
// settings asked for and wherever a drag takes the pointer: the settings
// file stores where the window really is.
void TestTilingDesktop::refused_move_saves_where_the_window_is()
{
    start({{"delay", 600000}, {"geometry", "500x700+300+120"}});
    QTRY_COMPARE_WITH_TIMEOUT(QPoint(info_number("Absolute upper-left X"), info_number("Absolute upper-left Y")), TILE,
                              WAIT_MS);
    const int menu = info_number("Height") - 700;
    const QPoint grip = TILE + QPoint(50, menu + 60);
    desktop.drag(grip, QPoint(150, 100));
    QCOMPARE(QPoint(info_number("Absolute upper-left X"), info_number("Absolute upper-left Y")), TILE);
    desktop.tool("xdotool", {"key", "Escape"});
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("geometry").toString(), QStringLiteral("500x700+%1+%2").arg(TILE.x()).arg(TILE.y()));
}

QTEST_GUILESS_MAIN(TestTilingDesktop)
#include "test_tiling_desktop.moc"
