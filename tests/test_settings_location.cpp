// Where the settings file lives: beside a copy run from its own folder, in the
// user's configuration folder when the program is installed under any prefix.

#include "shell/settings.h"
#include "shell/settings_location.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Checks by table how an installed layout is recognised from folders on disk, how the
// configuration folder follows from two strings, and how the full settings path follows from both
// kinds of answer. Qt Test runs each plain slot once per row of the slot with the same name plus
// _data, and the columns are fetched by name, so a renamed or retyped column must change in both.
// Only the layout test creates folders; the other two work on plain strings passed as arguments.
class TestSettingsLocation : public QObject
{
    Q_OBJECT
private slots:
    void recognises_installed_layout_data();
    void recognises_installed_layout();
    void user_config_home_by_xdg_rules_data();
    void user_config_home_by_xdg_rules();
    void settings_path_data();
    void settings_path();
};

void TestSettingsLocation::recognises_installed_layout_data()
{
    QTest::addColumn<QStringList>("folders"); // made inside a temporary folder
    QTest::addColumn<QString>("program_folder");
    QTest::addColumn<bool>("installed");

    QTest::newRow("prefix with our share folder") << QStringList{"usr/bin", "usr/share/sebom-photo-frame"} << "usr/bin"
                                                  << true;
    QTest::newRow("any prefix, deep") << QStringList{"opt/x/y/bin", "opt/x/y/share/sebom-photo-frame"}
                                      << "opt/x/y/bin" << true;
    QTest::newRow("a build folder") << QStringList{"src/build"} << "src/build" << false;
    QTest::newRow("a prefix without our share folder") << QStringList{"usr/bin", "usr/share/applications"}
                                                       << "usr/bin" << false;
    // Here app/sebom-photo-frame is a child of the program's folder app. An installed copy has it
    // at ../share/sebom-photo-frame, seen from the program's folder.
    QTest::newRow("our folder beside the program, not beside bin")
        << QStringList{"app/sebom-photo-frame"} << "app" << false;
}

void TestSettingsLocation::recognises_installed_layout()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, program_folder);
    QFETCH(bool, installed);
    QTemporaryDir dir;
    // mkpath also makes the parents, so "app/sebom-photo-frame" creates the program folder "app"
    // too. Each row gets a fresh temporary folder, so one row's share folder cannot affect the
    // next.
    for (const QString &folder : folders)
        QVERIFY(QDir(dir.path()).mkpath(folder));
    QCOMPARE(installed_layout(dir.filePath(program_folder)), installed);
}

void TestSettingsLocation::user_config_home_by_xdg_rules_data()
{
    QTest::addColumn<QString>("xdg_config_home");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("folder");

    QTest::newRow("variable set") << "/data/conf" << "/home/mina" << "/data/conf";
    // The function takes a string, so an unset variable and an empty one arrive as the same value
    // and share this row.
    QTest::newRow("variable unset or empty") << "" << "/home/mina" << "/home/mina/.config";
    QTest::newRow("relative variable is ignored") << "conf" << "/home/mina" << "/home/mina/.config";
    // The variable is absolute, so the expected folder comes from it alone, without its final
    // slash.
    QTest::newRow("trailing slashes") << "/data/conf/" << "/home/mina/" << "/data/conf";
    QTest::newRow("Hangul in the home folder") << "" << "/home/미나" << "/home/미나/.config";
}

void TestSettingsLocation::user_config_home_by_xdg_rules()
{
    QFETCH(QString, xdg_config_home);
    QFETCH(QString, home);
    QFETCH(QString, folder);
    QCOMPARE(user_config_home(xdg_config_home, home), folder);
}

void TestSettingsLocation::settings_path_data()
{
    QTest::addColumn<QString>("program_folder");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("xdg_config_home");
    QTest::addColumn<QString>("path");

    // The variable is set on purpose: /data/conf must not appear in the result while installed is
    // false.
    QTest::newRow("not installed: beside the program, whatever the variable")
        << "/work/build" << false << "/data/conf" << "/work/build/sebom_photo_frame_config.json";
    QTest::newRow("installed: under XDG_CONFIG_HOME")
        << "/usr/bin" << true << "/data/conf" << "/data/conf/sebom-photo-frame/sebom_photo_frame_config.json";
    QTest::newRow("installed, variable empty: ~/.config")
        << "/usr/local/bin" << true << "" << "/home/mina/.config/sebom-photo-frame/sebom_photo_frame_config.json";
}

void TestSettingsLocation::settings_path()
{
    QFETCH(QString, program_folder);
    QFETCH(bool, installed);
    QFETCH(QString, xdg_config_home);
    QFETCH(QString, path);
    // The home folder is fixed here rather than a column; the row with an empty variable relies on
    // it for /home/mina/.config.
    QCOMPARE(settings_file_path(program_folder, installed, xdg_config_home, "/home/mina"), path);
}

// Starts a QCoreApplication without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "test_settings_location.moc"
