// Saving where the settings file lies: through symbolic links (dotfile
// managers make them), and into a configuration folder that does not exist yet.

#include "frame_fixture.h"

#include <sys/stat.h>

class TestSettingsFilePlace : public QObject
{
    Q_OBJECT
private slots:
    void save_keeps_link_data();
    void save_keeps_link();
    void save_keeps_permissions_data();
    void save_keeps_permissions();
    void first_save_makes_private_folders();
    void folder_that_cannot_be_made();
};

// The frame on the fixture's photos, its settings at path in the user's
// configuration folder (made at the first save).
static SebomPhotoFrame *start_at(FrameFixture &f, const QString &path, const QString &start_folder = {})
{
    f.root = std::make_unique<QMainWindow>();
    f.frame = std::make_unique<SebomPhotoFrame>(f.root.get(), path, StartOptions{start_folder, true});
    return f.frame.get();
}

void TestSettingsFilePlace::save_keeps_link_data()
{
    // The settings path is conf/settings.json; "%1" stands for the temporary folder.
    QTest::addColumn<QString>("link");       // what conf/settings.json points at
    QTest::addColumn<QString>("hop");        // what conf/hop points at, when the link goes through it
    QTest::addColumn<bool>("target_exists"); // dotfiles/settings.json holds settings before the start

    QTest::newRow("absolute link") << "%1/dotfiles/settings.json" << "" << true;
    QTest::newRow("relative link") << "../dotfiles/settings.json" << "" << true;
    QTest::newRow("chain of two links") << "hop" << "../dotfiles/settings.json" << true;
    QTest::newRow("link to a file not there yet") << "../dotfiles/settings.json" << "" << false;
}

void TestSettingsFilePlace::save_keeps_link()
{
    QFETCH(QString, link);
    QFETCH(QString, hop);
    QFETCH(bool, target_exists);
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    QDir top(f.dir.path());
    QVERIFY(top.mkdir("conf") && top.mkdir("dotfiles"));
    const QString path = top.filePath("conf/settings.json");
    const QString target = top.filePath("dotfiles/settings.json");
    QVERIFY(QFile::link(link.arg(f.dir.path()), path));
    if (!hop.isEmpty())
        QVERIFY(QFile::link(hop, top.filePath("conf/hop")));
    if (target_exists)
        write_file(target, QJsonDocument(QJsonObject{{"last_folder", f.photos()},
                                                     {"delay", 4000},
                                                     {"show_help_on_start", false}}).toJson());

    SebomPhotoFrame *frame = start_at(f, path, target_exists ? QString() : f.photos());
    QCOMPARE(frame->delay, target_exists ? 4000 : DEFAULT_DELAY); // read through the link
    frame->toggle_clock();                                        // a save

    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
    const QJsonObject saved = QJsonDocument::fromJson(read_file(target)).object();
    QCOMPARE(saved.value("clock_visible"), QJsonValue(false));
    QCOMPARE(saved.value("last_folder"), QJsonValue(f.photos()));
    const QStringList links = hop.isEmpty() ? QStringList{"settings.json"} : QStringList{"hop", "settings.json"};
    QCOMPARE(QDir(top.filePath("conf")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), links);
    QCOMPARE(QDir(top.filePath("dotfiles")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"settings.json"}); // no temporary file left behind
}

void TestSettingsFilePlace::save_keeps_permissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("through_link");
    QTest::addColumn<int>("group"); // the group the file is given first; -1 keeps ours
    QTest::newRow("private to its owner") << 0600 << false << -1;
    QTest::newRow("readable by the group") << 0640 << false << -1;
    QTest::newRow("writable by the group") << 0664 << false << -1;
    QTest::newRow("private, through a link") << 0600 << true << -1;
    QTest::newRow("another group's (kept where we may give it)") << 0640 << false << 100;
}

// A save replaces the file with a new one: it has the old one's permissions
// and group, whatever the umask would give a new file.
void TestSettingsFilePlace::save_keeps_permissions()
{
    QFETCH(int, mode);
    QFETCH(bool, through_link);
    QFETCH(int, group);
    FrameFixture f;
    f.add_photos({"a.png"});
    const QString target = f.dir.filePath("settings.json");
    const QString path = through_link ? f.dir.filePath("link.json") : target;
    write_file(target, QJsonDocument(QJsonObject{{"last_folder", f.photos()}, {"show_help_on_start", false}}).toJson());
    if (through_link)
        QVERIFY(QFile::link(target, path));
    const QByteArray name = QFile::encodeName(target);
    QVERIFY(::chmod(name.constData(), mode_t(mode)) == 0);
    struct stat before {};
    if (group >= 0 && ::chown(name.constData(), uid_t(-1), gid_t(group)) != 0)
        QSKIP("this process may not give the file another group");
    QVERIFY(::stat(name.constData(), &before) == 0);

    const mode_t umask_before = ::umask(022);
    SebomPhotoFrame *frame = start_at(f, path);
    frame->toggle_clock(); // a save
    ::umask(umask_before);

    QCOMPARE(QJsonDocument::fromJson(read_file(target)).object().value("clock_visible"), QJsonValue(false));
    struct stat after {};
    QVERIFY(::stat(name.constData(), &after) == 0);
    QVERIFY(after.st_ino != before.st_ino); // a new file took its place
    QCOMPARE(int(after.st_mode & 07777), mode);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(QFileInfo(path).isSymLink(), through_link);
}

void TestSettingsFilePlace::first_save_makes_private_folders()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    const QString config_home = f.dir.filePath("home/.config");
    const QString path = config_home + "/sebom-photo-frame/" + CONFIG_FILE;
    start_at(f, path, f.photos()); // a folder on the command line is saved at once
    QCOMPARE(QJsonDocument::fromJson(read_file(path)).object().value("last_folder"), QJsonValue(f.photos()));
    for (const QString &folder : {f.dir.filePath("home"), config_home, config_home + "/sebom-photo-frame"}) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
    }
}

void TestSettingsFilePlace::folder_that_cannot_be_made()
{
    FrameFixture f;
    f.add_photos({"a.png"});
    write_file(f.dir.filePath("home"), "a file where the home folder should be");
    const QString path = f.dir.filePath("home/.config/sebom-photo-frame/") + CONFIG_FILE;
    StdoutCapture out;
    SebomPhotoFrame *frame = start_at(f, path, f.photos());
    const QStringList lines = out.lines();
    // The user sees no box; the line says what failed and where, and the frame runs on.
    QCOMPARE(lines, QStringList{QStringLiteral("설정 저장 실패: [Errno 20] Not a directory: '%1'").arg(path)});
    QVERIFY(!frame->closing);
    QCOMPARE(frame->folder, f.photos());
    QCOMPARE(read_file(f.dir.filePath("home")), QByteArray("a file where the home folder should be"));
}

QTEST_MAIN(TestSettingsFilePlace)
#include "test_settings_file_place.moc"
