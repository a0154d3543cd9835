// The folder dialog: where it opens, and what the user is told when it cannot
// be shown at all (its program missing, crashed or killed), at the first start
// and from the File menu, and what they do next.

#include "frame_fixture.h"

#include <QStandardPaths>

namespace {

// Sets an environment variable for the test's length.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const char *name, const QByteArray &value) : name(name), before(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentVariable()
    {
        if (had)
            qputenv(name, before);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    QByteArray before;
    bool had;
};

const QString FAILED_AT_START = QStringLiteral(
    "사진 폴더 선택 창을 열 수 없어 프로그램을 종료합니다.\n\n%1\n\n"
    "사진 폴더는 명령줄에서도 지정할 수 있습니다:\nsebom_photo_frame 사진폴더");
const QString FAILED_FROM_MENU = QStringLiteral("사진 폴더 선택 창을 열 수 없습니다.\n\n%1");

} // namespace

class TestFolderDialog : public QObject
{
    Q_OBJECT
private slots:
    void opens_where_the_photos_are_data();
    void opens_where_the_photos_are();
    void cannot_be_shown_at_first_start_data();
    void cannot_be_shown_at_first_start();
    void cannot_be_shown_from_the_file_menu();

private:
    // A stand-in for the dialog's program that does what body says, named
    // as the real one; or a path with nothing there.
    static QString stand_in(const QTemporaryDir &dir, const QString &body)
    {
        QDir(dir.path()).mkdir(QStringLiteral("dialog"));
        const QString path = dir.filePath(QStringLiteral("dialog/sebom_folder_dialog"));
        if (body.isEmpty())
            return path;
        write_file(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
};

void TestFolderDialog::opens_where_the_photos_are_data()
{
    QTest::addColumn<bool>("first_start");
    QTest::addColumn<QString>("pictures"); // the XDG pictures folder, under the home folder; empty: none set
    QTest::addColumn<bool>("pictures_exists");
    QTest::addColumn<QString>("expected"); // under the test's folder

    QTest::newRow("first start: the pictures folder") << true << "home/사진" << true << "home/사진";
    QTest::newRow("first start: the default pictures folder") << true << "" << true << "home/Pictures";
    QTest::newRow("first start: no pictures folder, home") << true << "home/사진" << false << "home";
    QTest::newRow("File menu: the folder shown") << false << "home/사진" << true << "photos";
}

void TestFolderDialog::opens_where_the_photos_are()
{
    QFETCH(bool, first_start);
    QFETCH(QString, pictures);
    QFETCH(bool, pictures_exists);
    QFETCH(QString, expected);
    FrameFixture f;
    f.add_photos({"a.png"});
    QDir top(f.dir.path());
    QVERIFY(top.mkpath("home") && top.mkpath("config"));
    const QString pictures_folder = top.filePath(pictures.isEmpty() ? QStringLiteral("home/Pictures") : pictures);
    if (pictures_exists)
        QVERIFY(top.mkpath(pictures_folder));
    if (!pictures.isEmpty())
        write_file(top.filePath("config/user-dirs.dirs"),
                   "XDG_PICTURES_DIR=\"$HOME/" + pictures.section('/', 1).toUtf8() + "\"\n");
    EnvironmentVariable home("HOME", QFile::encodeName(top.filePath("home")));
    EnvironmentVariable config("XDG_CONFIG_HOME", QFile::encodeName(top.filePath("config")));
    // The window names them all, whether there or not: the dialog looks.
    const QStringList given{pictures_folder, top.filePath("home")};

    if (first_start) {
        ModalScript script({ModalScript::cancel(), ModalScript::ok()});
        f.start();
        QCOMPARE(script.seen.value(0).kind, QStringLiteral("folder dialog"));
        QCOMPARE(script.seen.value(0).start_folders, given);
        QCOMPARE(script.seen.value(0).text, top.filePath(expected));
        return;
    }
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    ModalScript script({ModalScript::cancel()});
    frame->choose_folder();
    QCOMPARE(script.seen.value(0).kind, QStringLiteral("folder dialog"));
    QCOMPARE(script.seen.value(0).start_folders, QStringList{f.photos()} + given);
    QCOMPARE(script.seen.value(0).text, top.filePath(expected));
    QVERIFY(!frame->closing);
}

void TestFolderDialog::cannot_be_shown_at_first_start_data()
{
    QTest::addColumn<QString>("body"); // the stand-in program; empty: none there
    QTest::addColumn<QString>("why");  // what the box says of it

    QTest::newRow("killed") << "kill -KILL $$" << "sebom_folder_dialog was ended by signal 9 (Killed)";
    QTest::newRow("crashed") << "kill -SEGV $$" << "sebom_folder_dialog was ended by signal 11 (Segmentation fault)";
    QTest::newRow("ended at once") << "exit 3" << "sebom_folder_dialog ended with status 3 without an answer";
    QTest::newRow("not there") << "" << "cannot show the folder dialog: %1: No such file or directory";
}

// At the first start nothing was chosen and the dialog cannot be had: the box
// says so, and how to give the folder instead; the program ends with nothing
// saved. Started again with a dialog that works, the folder is chosen as ever.
void TestFolderDialog::cannot_be_shown_at_first_start()
{
    QFETCH(QString, body);
    QFETCH(QString, why);
    FrameFixture f;
    f.add_photos({"a.png"});
    const QString program = stand_in(f.dir, body);
    set_folder_dialog_program(program);
    {
        ModalScript script({ModalScript::ok()});
        SebomPhotoFrame *frame = f.start();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].kind, QStringLiteral("critical"));
        QCOMPARE(script.seen[0].title, APP_TITLE);
        const QString said = script.seen[0].text;
        if (body.isEmpty()) // the system's own words, with the path
            QVERIFY2(said.startsWith(FAILED_AT_START.section("%1", 0, 0)) && said.contains("No such file or directory")
                         && said.contains(program),
                     qPrintable(said));
        else
            QCOMPARE(said, FAILED_AT_START.arg(why));
        QVERIFY(frame->closing);
        QVERIFY(!f.root->isVisible());
        QVERIFY(!QFile::exists(f.config_path()));
    }
    f.stop();

    use_scripted_folder_dialog(); // a dialog that works
    ModalScript script({ModalScript::choose(f.photos()), ModalScript::ok()});
    SebomPhotoFrame *frame = f.start();
    QVERIFY(!frame->closing);
    QCOMPARE(script.seen.value(0).kind, QStringLiteral("folder dialog"));
    QCOMPARE(frame->image_files.size(), 1);
    QCOMPARE(f.saved().value("last_folder").toString(), f.photos());
}

// From the File menu the show goes on as it was, the stored folder kept; the
// next choice, with a dialog that works, changes the folder.
void TestFolderDialog::cannot_be_shown_from_the_file_menu()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config();
    QDir(f.dir.path()).mkdir("other");
    QVERIFY(save_picture(solid_picture(40, 30, Qt::blue), f.dir.filePath("other/c.png")));
    SebomPhotoFrame *frame = f.start();
    const QByteArray before = f.config_bytes();
    set_folder_dialog_program(stand_in(f.dir, "kill -KILL $$"));
    {
        ModalScript script({ModalScript::ok()});
        frame->choose_folder();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen[0].kind, QStringLiteral("critical"));
        QCOMPARE(script.seen[0].text, FAILED_FROM_MENU.arg("sebom_folder_dialog was ended by signal 9 (Killed)"));
    }
    QVERIFY(!frame->closing);
    QCOMPARE(frame->folder, f.photos());
    QCOMPARE(frame->image_files.size(), 2);
    QVERIFY(frame->slide_timer.isActive());
    QCOMPARE(f.config_bytes(), before);

    use_scripted_folder_dialog();
    ModalScript script({ModalScript::choose(f.dir.filePath("other"))});
    frame->choose_folder();
    QCOMPARE(frame->folder, f.dir.filePath("other"));
    QCOMPARE(frame->image_files.size(), 1);
    QCOMPARE(f.saved().value("last_folder").toString(), f.dir.filePath("other"));
}

QTEST_MAIN(TestFolderDialog)
#include "test_folder_dialog.moc"
