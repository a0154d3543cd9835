// The installed program in a real window: installed with `cmake --install`
// into a temporary prefix, started with a photo folder on its command line and
// a temporary HOME, it keeps its settings under the user's configuration folder
// and writes nothing beside itself. A copy run from a folder of its own keeps
// them beside itself.

#include "real_program.h"

constexpr int WAIT_MS = 15000;

class TestInstalled : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void settings_place_data();
    void settings_place();

private:
    Desktop desktop;
    QTemporaryDir prefix;

    static QStringList files_under(const QString &folder);
};

void TestInstalled::initTestCase()
{
    if (desktop.display.isEmpty())
        QSKIP("needs SEBOM_TEST_DISPLAY: a virtual X server with a window manager (scripts/test starts one)");
    QProcess install;
    install.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    install.start(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.path()});
    QVERIFY(install.waitForFinished(120000));
    QCOMPARE(install.exitCode(), 0);
    QVERIFY(QFileInfo(prefix.filePath("bin/sebom_photo_frame")).isExecutable());
}

QStringList TestInstalled::files_under(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

void TestInstalled::settings_place_data()
{
    QTest::addColumn<bool>("installed");        // else a copy in a folder of its own
    QTest::addColumn<QString>("xdg_config_home"); // "unset", "" or a folder in the temporary one
    QTest::addColumn<bool>("display_argument");   // -display instead of DISPLAY
    QTest::addColumn<QString>("settings");        // where the settings file must appear

    QTest::newRow("installed, XDG_CONFIG_HOME unset: ~/.config")
        << true << "unset" << false << "home/.config/sebom-photo-frame/" + CONFIG_FILE;
    QTest::newRow("installed, XDG_CONFIG_HOME empty, display on the command line: ~/.config")
        << true << "" << true << "home/.config/sebom-photo-frame/" + CONFIG_FILE;
    QTest::newRow("installed, XDG_CONFIG_HOME set")
        << true << "xdg" << false << "xdg/sebom-photo-frame/" + CONFIG_FILE;
    QTest::newRow("a copy in a folder of its own: beside itself")
        << false << "unset" << false << "app/" + CONFIG_FILE;
}

void TestInstalled::settings_place()
{
    QFETCH(bool, installed);
    QFETCH(QString, xdg_config_home);
    QFETCH(bool, display_argument);
    QFETCH(QString, settings);

    // The installed program, or the copy in app/; photos/ and a home beside.
    Program program;
    const QTemporaryDir &dir = program.dir;
    QDir top(dir.path());
    QVERIFY(top.mkdir("home") && top.mkdir("photos") && top.mkdir("app"));
    // A photo that covers the middle of the window in fit mode.
    QVERIFY(program.add_photo("a.png", solid_picture(400, 560, QColor(0, 200, 0))));
    Run run{.binary = prefix.filePath("bin/sebom_photo_frame"), .forward_output = true};
    if (!installed) {
        run.binary.clear();
        QVERIFY(program.install());
    }
    const QStringList installed_files = files_under(prefix.path());

    QProcessEnvironment env = desktop.environment();
    env.insert("HOME", dir.filePath("home"));
    env.remove("XDG_CONFIG_HOME");
    if (xdg_config_home != "unset")
        env.insert("XDG_CONFIG_HOME", xdg_config_home.isEmpty() ? QString() : dir.filePath(xdg_config_home));
    run.arguments = QStringList{program.photos()};
    if (display_argument) {
        env.remove("DISPLAY");
        run.arguments = QStringList{"-display", desktop.display} + run.arguments;
    }
    run.environment = env;
    // With no settings file: a first start.
    QVERIFY2(program.launch(desktop, run), "the main window did not appear");
    const QString window = program.window;
    const qint64 pid = program.process.processId();

    // A first start: the help box opens over the window; answer it.
    const QString help = desktop.wait_for_window(HELP_BOX, pid, WAIT_MS);
    QVERIFY2(!help.isEmpty(), "the help box of a first start did not open");
    desktop.press(help, "Return");
    QTRY_VERIFY_WITH_TIMEOUT(desktop.windows(pid, HELP_BOX).isEmpty(), WAIT_MS);
    // The folder from the command line is listed and shown...
    const QString shot = dir.filePath("shot.png");
    QTRY_COMPARE_WITH_TIMEOUT(desktop.screenshot(window, shot).pixelColor(250, 380), QColor(0, 200, 0), WAIT_MS);
    // ...and saved before the program closes.
    const QString settings_path = dir.filePath(settings);
    QCOMPARE(settings_file_problem(read_file(settings_path)), QString());
    desktop.press(window, "Escape");
    QVERIFY(program.process.waitForFinished(WAIT_MS));
    QCOMPARE(program.process.exitCode(), 0);

    const QJsonObject saved = QJsonDocument::fromJson(read_file(settings_path)).object();
    QCOMPARE(saved.value("last_folder"), QJsonValue(dir.filePath("photos")));
    QCOMPARE(saved.value("show_help_on_start"), QJsonValue(false));
    // Nothing written anywhere else: not beside the program, not in the prefix.
    QCOMPARE(files_under(prefix.path()), installed_files);
    QStringList expected{"app", "home", "photos", "photos/a.png", "shot.png", settings};
    for (QString folder = QFileInfo(settings).path(); folder != "."; folder = QFileInfo(folder).path())
        expected << folder;
    if (!installed)
        expected << "app/sebom_photo_frame" << "app/sebom_photo_decoder" << "app/sebom_folder_dialog";
    expected.removeDuplicates();
    expected.sort();
    QStringList written = files_under(dir.path());
    // Font and graphics caches under ~/.cache are the libraries' own business.
    written.removeIf([](const QString &path) { return path.startsWith("home/.cache"); });
    QCOMPARE(written, expected);
}

QTEST_GUILESS_MAIN(TestInstalled)
#include "test_installed.moc"
