// Folders that change or misbehave under a running slideshow.

#include "frame_fixture.h"


class TestFolders : public QObject
{
    Q_OBJECT
private slots:
    void crowded_folder();
    void folder_disappears_and_comes_back();
    void photos_replaced_while_shown();
    void line_feed_in_a_name();
};

// Three photos among 20,000 other files: the listing takes many reads of the
// folder and keeps only the photos, in order, at start-up and from the menu.
// How long it takes is measured in bench/.
void TestFolders::crowded_folder()
{
    FrameFixture f;
    f.add_photos({"a.png", "m.png", "z.png"});
    for (int i = 0; i < 20000; ++i)
        write_file(f.photo(QStringLiteral("note-%1.txt").arg(i)), {});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    const QList<QByteArray> photos{QFile::encodeName(f.photo("a.png")), QFile::encodeName(f.photo("m.png")),
                                   QFile::encodeName(f.photo("z.png"))};
    QCOMPARE(frame->image_files, photos);
    QVERIFY(f.shown_colour().isValid());
    QVERIFY(frame->load_images(f.photos()));
    QCOMPARE(frame->image_files, photos);
}

void TestFolders::folder_disappears_and_comes_back()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png", "c.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    // The photos ahead are read before the folder goes: one whose read was
    // under way would still come, read while its file was there.
    QTRY_VERIFY(!frame->prepared.busy());
    QVERIFY(QDir(f.photos()).removeRecursively());

    StdoutCapture out;
    frame->next_image();
    QStringList lines = out.lines();
    QCOMPARE(lines.size(), 3); // one full pass, then it stops skipping
    for (const QString &line : lines)
        QVERIFY2(line.contains("No such file or directory"), qPrintable(line));
    QCOMPARE(frame->label->text(), QStringLiteral("표시할 수 있는 사진이 없습니다."));
    QVERIFY(!frame->closing);
    QVERIFY(frame->slide_timer.isActive());

    // The folder comes back: the next move shows a photo again.
    QVERIFY(QDir().mkpath(f.photos()));
    f.add_photos({"a.png", "b.png", "c.png"});
    frame->next_image();
    QVERIFY(f.shown_colour().isValid());
    QCOMPARE(frame->label->text(), QString());
    QCOMPARE(frame->change.failed_in_row, 0);
}

void TestFolders::photos_replaced_while_shown()
{
    FrameFixture f;
    f.add_photos({"a.png", "b.png"});
    f.write_config();
    SebomPhotoFrame *frame = f.start(); // showing b.png
    QTRY_VERIFY(!frame->prepared.busy()); // a.png read ahead before it changes
    // A JPEG saved under the old .png name: recognised by its content.
    QVERIFY(solid_picture(300, 200, Qt::blue).save(f.photo("a.png"), "JPEG"));
    frame->next_image();
    QCOMPARE(int(frame->index), 0);
    QVERIFY(same_colour(f.shown_colour(), Qt::blue));
    // Replaced by a document: skipped with its line, the slideshow goes on.
    QTRY_VERIFY(!frame->prepared.busy());
    write_file(f.photo("b.png"), "%PDF-1.4\n");
    StdoutCapture out;
    frame->next_image();
    QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith("b.png not a JPEG, PNG, BMP or WebP picture"), qPrintable(lines[0]));
    QCOMPARE(int(frame->index), 0);
    QVERIFY(same_colour(f.shown_colour(), Qt::blue));
}

void TestFolders::line_feed_in_a_name()
{
    FrameFixture f;
    f.add_photos({"a\nb.png"});
    write_file(f.photo("c\nd.jpg"), "broken");
    f.write_config();
    StdoutCapture out;
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(frame->image_files.size(), 2);
    QVERIFY(same_colour(f.shown_colour(), FrameFixture::colour(0)));
    QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1); // the report stays on one line
    QVERIFY2(lines[0].startsWith(QStringLiteral("이미지 표시 실패: ") + f.photos() + "/c\\x0ad.jpg "), qPrintable(lines[0]));
}

QTEST_MAIN(TestFolders)
#include "test_folders.moc"
