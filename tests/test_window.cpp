// The real program in a real window: a virtual X server with a real window
// manager (started by scripts/test), driven with xdotool and read with xprop,
// xwininfo and import, as a person at the desktop would see it.

#include "support.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

// How long the window system may take to show a change: generous, since CI
// machines are busy, and a passing check returns as soon as it holds.
constexpr int WAIT_MS = 15000;

class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void shows_photo_and_saves_on_window_manager_close();
    void modes_visible_to_window_manager();
    void double_click_removes_and_restores_frame();
    void drag_follows_pointer_data();
    void drag_follows_pointer();
    void help_box_on_first_start_only();

private:
    QString display;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> program;
    QString window;

    QString tool(const QString &name, const QStringList &args);
    QString wait_for_window(const QString &title, qint64 pid, int ms = 10000);
    void start(const QJsonObject &settings);
    QJsonObject saved() const { return QJsonDocument::fromJson(read_file(dir->filePath(CONFIG_NAME))).object(); }
    QRect client_rect(const QString &id);
    QList<int> frame_extents(const QString &id);
    QString property(const QString &id, const QString &name) { return tool("xprop", {"-id", id, name}); }
    QImage screenshot(const QString &id);
    void press(const QString &keys);
    bool wait_exit(int ms = WAIT_MS)
    {
        const bool ended = program->waitForFinished(ms) || program->state() == QProcess::NotRunning;
        if (!ended || program->exitStatus() != QProcess::NormalExit || program->exitCode() != 0)
            qWarning("the program %s (exit code %d)", ended ? "ended badly" : "is still running", program->exitCode());
        return ended && program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0;
    }

    static inline const QString CONFIG_NAME = QStringLiteral("sebom_photo_frame_config.json");
};

void TestWindow::initTestCase()
{
    display = qEnvironmentVariable("SEBOM_TEST_DISPLAY");
    if (display.isEmpty())
        QSKIP("needs SEBOM_TEST_DISPLAY: a virtual X server with a window manager (scripts/test starts one)");
}

void TestWindow::cleanup()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(3000);
    }
    program.reset();
    dir.reset();
}

QString TestWindow::tool(const QString &name, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(name, args);
    p.waitForFinished(15000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString TestWindow::wait_for_window(const QString &title, qint64 pid, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QString ids = tool("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", title});
        if (!ids.isEmpty())
            return ids.split('\n').first();
        QTest::qWait(50);
    }
    return {};
}

// The program keeps its settings beside its executable: give each run a copy.
void TestWindow::start(const QJsonObject &settings)
{
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(copy_program(SEBOM_BINARY, dir->path()));
        QDir(dir->path()).mkdir("photos");
        QVERIFY(save_picture(solid_picture(120, 80, QColor(0, 200, 0)), dir->filePath("photos/a.png")));
    }
    QJsonObject o = settings;
    o.insert("last_folder", dir->filePath("photos"));
    if (!o.isEmpty())
        write_file(dir->filePath(CONFIG_NAME), QJsonDocument(o).toJson());
    program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.remove("QT_QPA_PLATFORM");
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    program->start(dir->filePath("sebom_photo_frame"), {});
    QVERIFY(program->waitForStarted());
    window = wait_for_window("^세봄 포토 프레임", program->processId());
    QVERIFY2(!window.isEmpty(), "the main window did not appear");
}

QRect TestWindow::client_rect(const QString &id)
{
    QString info = tool("xwininfo", {"-id", id});
    auto number = [&](const char *label) {
        QRegularExpression re(QString(label) + ":\\s+(-?\\d+)");
        return re.match(info).captured(1).toInt();
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

QList<int> TestWindow::frame_extents(const QString &id)
{
    QList<int> values;
    QString text = property(id, "_NET_FRAME_EXTENTS").section('=', 1);
    for (const QString &part : text.split(',', Qt::SkipEmptyParts))
        values << part.trimmed().toInt();
    return values; // left, right, top, bottom
}

QImage TestWindow::screenshot(const QString &id)
{
    QString path = dir->filePath("shot.png");
    tool("import", {"-window", id, path});
    return QImage(path);
}

void TestWindow::press(const QString &keys)
{
    tool("xdotool", {"windowactivate", "--sync", window});
    tool("xdotool", QStringList{"key", "--delay", "30"} + keys.split(' '));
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
    QFile::remove(dir->filePath(CONFIG_NAME));
    const QList<int> extents = frame_extents(window);
    tool("wmctrl", {"-i", "-c", window});
    QVERIFY(wait_exit());
    QCOMPARE(extents.size(), 4);
    const QString expected = QStringLiteral("500x700+%1+%2").arg(client.x() - extents[0]).arg(client.y() - extents[2]);
    QCOMPARE(saved().value("geometry").toString(), expected);
}

void TestWindow::modes_visible_to_window_manager()
{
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

void TestWindow::double_click_removes_and_restores_frame()
{
    start({{"show_help_on_start", false}, {"geometry", "500x700+300+120"}});
    const QRect before = client_rect(window);
    const QList<int> framed = frame_extents(window);
    QVERIFY(framed.value(2) > 0); // a title bar
    const QPoint photo = before.center();
    auto double_click = [&] {
        tool("xdotool", {"mousemove", QString::number(photo.x()), QString::number(photo.y())});
        tool("xdotool", {"click", "--repeat", "2", "--delay", "60", "1"});
    };
    double_click();
    QTRY_COMPARE_WITH_TIMEOUT(frame_extents(window), (QList<int>{0, 0, 0, 0}), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(client_rect(window).size(), before.size(), WAIT_MS);
    QCOMPARE(saved().value("borderless").toBool(), true);
    double_click();
    QTRY_COMPARE_WITH_TIMEOUT(frame_extents(window), framed, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(client_rect(window), before, WAIT_MS);
    QCOMPARE(saved().value("borderless").toBool(), false);
}

void TestWindow::drag_follows_pointer_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("borderless");
    QTest::addColumn<QPoint>("by");
    for (bool borderless : {false, true}) {
        const char *frame = borderless ? "frameless" : "framed";
        QTest::addRow("photo, %s, +150+100", frame) << "photo" << borderless << QPoint(150, 100);
        QTest::addRow("photo, %s, -40-25", frame) << "photo" << borderless << QPoint(-40, -25);
        QTest::addRow("clock, %s, +10+10", frame) << "clock" << borderless << QPoint(10, 10);
    }
}

// The window moves exactly as far as the pointer, wherever the press lands,
// framed or not: its outer corner as the window system has it, before and
// after, and as the settings file keeps it.
void TestWindow::drag_follows_pointer()
{
    QFETCH(QString, widget);
    QFETCH(bool, borderless);
    QFETCH(QPoint, by);
    start({{"show_help_on_start", false}, {"geometry", "500x700+300+120"}, {"borderless", borderless}});
    const QRect client = client_rect(window);
    const QList<int> extents = frame_extents(window);
    QCOMPARE(extents.size(), 4);
    QCOMPARE(extents[2] > 0, !borderless); // a title bar only when framed
    const QPoint outer = client.topLeft() - QPoint(extents[0], extents[2]);
    const int menu = client.height() - 700;
    const QPoint content(client.x(), client.y() + menu);
    // The photo well inside; the clock in the content's top-right corner.
    const QPoint grip = content + (widget == "clock" ? QPoint(500 - 30, 22) : QPoint(50, 60));
    auto pointer = [&](QPoint at) { tool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}); };
    pointer(grip);
    tool("xdotool", {"mousedown", "1"});
    pointer(grip + by / 2);
    pointer(grip + by);
    tool("xdotool", {"mouseup", "1"});
    QTRY_COMPARE_WITH_TIMEOUT(client_rect(window).topLeft(), client.topLeft() + by, WAIT_MS);
    press("Escape");
    QVERIFY(wait_exit());
    const QPoint moved = outer + by;
    QCOMPARE(saved().value("geometry").toString(), QStringLiteral("500x700+%1+%2").arg(moved.x()).arg(moved.y()));
}

void TestWindow::help_box_on_first_start_only()
{
    start({}); // a settings file that says nothing of the help box
    QString help = wait_for_window("^단축키 도움말$", program->processId(), 5000);
    QVERIFY2(!help.isEmpty(), "the help box did not open by itself");
    tool("xdotool", {"windowactivate", "--sync", help});
    tool("xdotool", {"key", "Return"});
    QTRY_VERIFY_WITH_TIMEOUT(tool("xdotool", {"search", "--onlyvisible", "--name", "^단축키 도움말$"}).isEmpty(), WAIT_MS);
    press("Escape");
    QVERIFY(wait_exit());
    QCOMPARE(saved().value("show_help_on_start").toBool(true), false);

    start(saved()); // the settings file as the program wrote it
    QVERIFY(wait_for_window("^단축키 도움말$", program->processId(), 1500).isEmpty());
    press("Escape");
    QVERIFY(wait_exit());
}

QTEST_GUILESS_MAIN(TestWindow)
#include "test_window.moc"
