// A folder named on the command line: taken at start-up as the File menu's
// folder command takes one, with the same boxes when it cannot be used.

#include "frame_fixture.h"

// Starts a frame with a folder given in its start options beside a stored one, and checks which
// folder wins. Each data row names the given folder, its photos, the boxes expected and the
// outcome; the test builds that state on disk, answers the boxes from a script, then compares the
// frame's list and the settings file with the row.
class TestStartFolder : public QObject
{
    Q_OBJECT
private slots:
    void start_folder_data();
    void start_folder();
};

void TestStartFolder::start_folder_data()
{
    QTest::addColumn<QString>("given");         // inside the temporary folder
    QTest::addColumn<QStringList>("photos");    // made in it before the start
    QTest::addColumn<QStringList>("boxes");     // kinds of the boxes the user sees, in order
    QTest::addColumn<QString>("shown_folder");  // the folder whose photos are listed
    QTest::addColumn<bool>("saved_at_start");

    QTest::newRow("a folder with photos: listed, shown and saved")
        << "given" << QStringList{"x.png", "y.png"} << QStringList{} << "given" << true;
    QTest::newRow("a folder without photos: warning, then the stored folder")
        << "given" << QStringList{} << QStringList{"warning"} << "photos" << false;
    QTest::newRow("a folder that does not exist: error and warning, then the stored folder")
        << "missing" << QStringList{} << QStringList{"critical", "warning"} << "photos" << false;
}

void TestStartFolder::start_folder()
{
    QFETCH(QString, given);
    QFETCH(QStringList, photos);
    QFETCH(QStringList, boxes);
    QFETCH(QString, shown_folder);
    QFETCH(bool, saved_at_start);
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"});
    f.write_config();
    // Taken before the frame exists, so that a start which must save nothing can be compared byte
    // for byte.
    const QByteArray stored = f.config_bytes();
    const QString folder = f.dir.filePath(given);
    // The "missing" row leaves the folder out; the row without photos still needs it made, or it
    // would meet the read error instead.
    if (given != "missing")
        QVERIFY(QDir().mkpath(folder));
    for (const QString &name : photos)
        QVERIFY(save_picture(solid_picture(40, 30, Qt::red), QDir(folder).filePath(name)));

    // One OK for each box expected: the "missing" row gets two, for the error and then the
    // warning.
    QList<ModalScript::Answer> answers;
    for (qsizetype i = 0; i < boxes.size(); ++i)
        answers << ModalScript::ok();
    // Must be in place before the frame is built, as the boxes come up inside its constructor.
    ModalScript script(answers);
    f.root = std::make_unique<QMainWindow>();
    f.frame = std::make_unique<SebomPhotoFrame>(f.root.get(), f.config_path(), StartOptions{folder});
    SebomPhotoFrame *frame = f.frame.get();

    QVERIFY(script.done());
    QStringList seen;
    for (const SeenBox &box : script.seen) {
        seen << box.kind;
        QCOMPARE(box.title, APP_TITLE);
    }
    QCOMPARE(seen, boxes);
    // The lists are equal by now, so a row with boxes has a first and a last one to read.
    if (!boxes.isEmpty()) {
        QCOMPARE(script.seen.last().text, NO_PHOTOS_TEXT);
        if (boxes.first() == "critical")
            QVERIFY2(script.seen.first().text.startsWith("사진 폴더를 읽을 수 없습니다.\n\n")
                         && script.seen.first().text.contains(folder),
                     qPrintable(script.seen.first().text));
    }

    const QString expected_folder = f.dir.filePath(shown_folder);
    QCOMPARE(frame->folder, expected_folder);
    // Two photos in the given folder, or the three added to the stored one.
    QCOMPARE(frame->image_files.size(), shown_folder == "given" ? photos.size() : 3);
    // The closing slash keeps a folder whose name merely begins the same from passing.
    QVERIFY(frame->image_files.first().startsWith(QFile::encodeName(expected_folder + "/")));
    QVERIFY(!frame->closing);
    if (saved_at_start)
        QCOMPARE(f.saved().value("last_folder"), QJsonValue(folder));
    else
        QCOMPARE(f.config_bytes(), stored); // nothing worth keeping was chosen
}

QTEST_MAIN(TestStartFolder)
#include "test_start_folder.moc"
