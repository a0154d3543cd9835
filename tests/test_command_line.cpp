// The command line and the choice of window-system platform: read as values,
// and the real program run with arguments and no display at all.

#include "shell/command_line.h"
#include "shell/display_platform.h"
#include "shell/app_info.h"
#include "shell/settings.h"

#include <QProcess>
#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void parses_arguments_data();
    void parses_arguments();
    void program_answers_without_a_display_data();
    void program_answers_without_a_display();
    void platform_from_session_data();
    void platform_from_session();
    void opacity_route_data();
    void opacity_route();
};

Q_DECLARE_METATYPE(CommandLine::Action)

void TestCommandLine::parses_arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("error"); // a piece of the line the user sees

    QTest::newRow("nothing: the stored folder") << QStringList{} << CommandLine::Run << "" << "";
    QTest::newRow("one folder") << QStringList{"/photos/봄"} << CommandLine::Run << "/photos/봄" << "";
    QTest::newRow("a relative folder, as typed") << QStringList{"photos"} << CommandLine::Run << "photos" << "";
    QTest::newRow("help") << QStringList{"--help"} << CommandLine::Help << "" << "";
    QTest::newRow("version") << QStringList{"--version"} << CommandLine::Version << "" << "";
    QTest::newRow("help wins over a folder after it") << QStringList{"--help", "/a"} << CommandLine::Help << "" << "";
    QTest::newRow("unknown option") << QStringList{"--fullscreen"} << CommandLine::Mistake << ""
                                    << "알 수 없는 옵션입니다: --fullscreen";
    QTest::newRow("unknown short option") << QStringList{"-x"} << CommandLine::Mistake << ""
                                          << "알 수 없는 옵션입니다: -x";
    QTest::newRow("second folder") << QStringList{"/a", "/b"} << CommandLine::Mistake << ""
                                   << "폴더는 하나만 줄 수 있습니다: /b";
    QTest::newRow("empty folder name") << QStringList{""} << CommandLine::Mistake << "" << "폴더 이름이 비어 있습니다";
    QTest::newRow("toolkit's platform with its value") << QStringList{"-platform", "xcb", "/a"} << CommandLine::Run
                                                       << "/a" << "";
    QTest::newRow("toolkit's display, two dashes") << QStringList{"/a", "--display", ":1"} << CommandLine::Run << "/a"
                                                   << "";
    QTest::newRow("toolkit's style with =") << QStringList{"-style=fusion"} << CommandLine::Run << "" << "";
    QTest::newRow("toolkit's flag") << QStringList{"-reverse", "/a"} << CommandLine::Run << "/a" << "";
    QTest::newRow("toolkit's option without its value") << QStringList{"/a", "-platform"} << CommandLine::Mistake
                                                         << "" << "옵션에 값이 없습니다: -platform";
    QTest::newRow("a folder named like an option, after --") << QStringList{"--", "-photos"} << CommandLine::Run
                                                             << "-photos" << "";
    QTest::newRow("a lone dash is a folder name") << QStringList{"-"} << CommandLine::Run << "-" << "";
}

void TestCommandLine::parses_arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, folder);
    QFETCH(QString, error);
    const CommandLine parsed = parse_command_line(arguments);
    QCOMPARE(parsed.action, action);
    QCOMPARE(parsed.folder, folder);
    if (error.isEmpty()) {
        QCOMPARE(parsed.error, QString());
    } else {
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
        QVERIFY2(parsed.error.startsWith("sebom_photo_frame: "), qPrintable(parsed.error));
        QVERIFY2(!parsed.error.contains('\n'), qPrintable(parsed.error));
    }
}

void TestCommandLine::program_answers_without_a_display_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("out");   // what standard output starts with
    QTest::addColumn<QString>("error"); // the one line on standard error

    QTest::newRow("help") << QStringList{"--help"} << 0 << APP_TITLE << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << APP_TITLE + "\n" << "";
    QTest::newRow("toolkit's platform before version") << QStringList{"-platform", "offscreen", "--version"} << 0
                                                       << APP_TITLE + "\n" << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "sebom_photo_frame: 알 수 없는 옵션입니다: --bogus (--help 참고)\n";
    QTest::newRow("second argument") << QStringList{"/tmp", "/var"} << 2 << ""
                                     << "sebom_photo_frame: 폴더는 하나만 줄 수 있습니다: /var (--help 참고)\n";
    QTest::newRow("toolkit option without its value") << QStringList{"-display"} << 2 << ""
                                                      << "sebom_photo_frame: 옵션에 값이 없습니다: -display (--help 참고)\n";
}

void TestCommandLine::program_answers_without_a_display()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, error);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    program.setProcessEnvironment(env);
    program.start(SEBOM_BINARY, arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exit_code);
    const QString printed = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()), error);
}

void TestCommandLine::platform_from_session_data()
{
    QTest::addColumn<QString>("qt_qpa_platform");
    QTest::addColumn<QString>("wayland_display");
    QTest::addColumn<QString>("xdg_session_type");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");

    QTest::newRow("X session: the toolkit's own choice") << "" << "" << "x11" << ":0" << "";
    QTest::newRow("Wayland with XWayland: X first") << "" << "wayland-0" << "wayland" << ":0" << "xcb;wayland";
    QTest::newRow("Wayland socket without a session type") << "" << "wayland-0" << "" << ":1" << "xcb;wayland";
    QTest::newRow("Wayland session type only") << "" << "" << "wayland" << ":0" << "xcb;wayland";
    QTest::newRow("Wayland without an X server: Wayland") << "" << "wayland-0" << "wayland" << "" << "";
    QTest::newRow("the user's platform stands") << "wayland" << "wayland-0" << "wayland" << ":0" << "";
    QTest::newRow("the user's offscreen stands") << "offscreen" << "" << "" << "" << "";
    QTest::newRow("nothing at all") << "" << "" << "" << "" << "";
}

void TestCommandLine::platform_from_session()
{
    QFETCH(QString, qt_qpa_platform);
    QFETCH(QString, wayland_display);
    QFETCH(QString, xdg_session_type);
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QCOMPARE(preferred_platform({qt_qpa_platform, wayland_display, xdg_session_type, display}), platform);
}

void TestCommandLine::opacity_route_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("compositing");
    QTest::addColumn<QString>("window_manager");
    QTest::addColumn<bool>("painted");

    QTest::newRow("X, no compositor (openbox alone)") << "xcb" << false << "Openbox" << false;
    QTest::newRow("X with a compositor that honours the property") << "xcb" << true << "KWin" << false;
    QTest::newRow("XWayland under mutter") << "xcb" << true << "GNOME Shell" << false;
    QTest::newRow("XWayland under a wlroots compositor") << "xcb" << true << "wlroots wm" << true;
    QTest::newRow("wlroots name but nothing composites") << "xcb" << false << "wlroots wm" << false;
    QTest::newRow("a name that only starts alike") << "xcb" << true << "wlroots wm2" << false;
    QTest::newRow("Wayland itself") << "wayland" << false << "" << true;
    QTest::newRow("Wayland with EGL") << "wayland-egl" << false << "" << true;
    QTest::newRow("offscreen") << "offscreen" << false << "" << false;
}

void TestCommandLine::opacity_route()
{
    QFETCH(QString, platform);
    QFETCH(bool, compositing);
    QFETCH(QString, window_manager);
    QFETCH(bool, painted);
    QCOMPARE(::opacity_route(platform, compositing, window_manager) == OpacityRoute::Painted, painted);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
