#include "slideshow/photo_list.h"
#include "support.h"

#include <QtTest>

class TestPhotoList : public QObject
{
    Q_OBJECT
private slots:
    void listing_data();
    void listing();
    void unlistable_folder();
    void join();
    void name_not_utf8_is_kept();
};

void TestPhotoList::listing_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("upper case before lower case, sub-folder taken")
        << QStringList{"b.png", "A.JPG", "c.txt", "D.Jpeg"} << QStringList{"e.webp"}
        << QStringList{"A.JPG", "D.Jpeg", "b.png", "e.webp"};
    QTest::newRow("digits compared one at a time") << QStringList{"2.jpg", "10.jpg", "1.bmp"} << QStringList{}
                                                   << QStringList{"1.bmp", "10.jpg", "2.jpg"};
    QTest::newRow("bare ending and hidden names are photos")
        << QStringList{".png", "photo.jpg.txt", "photo.gif", "x.tif", "y.jpe", ".hidden.webp"} << QStringList{}
        << QStringList{".hidden.webp", ".png"};
    QTest::newRow("Hangul after Latin by code point") << QStringList{"가.jpg", "z.jpg", "Z.BMP"} << QStringList{}
                                                      << QStringList{"Z.BMP", "z.jpg", "가.jpg"};
    QTest::newRow("empty folder") << QStringList{} << QStringList{"sub"} << QStringList{};
}

void TestPhotoList::listing()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    for (const QString &name : files)
        write_file(dir.filePath(name), "x");
    for (const QString &name : folders)
        QDir(dir.path()).mkdir(name);
    PhotoListing result = list_photos(QFile::encodeName(dir.path()));
    QCOMPARE(result.error, QString());
    QStringList names;
    for (const QByteArray &path : result.paths) {
        QVERIFY(path.startsWith(QFile::encodeName(dir.path()) + '/'));
        names << QFile::decodeName(path.mid(QFile::encodeName(dir.path()).size() + 1));
    }
    QCOMPARE(names, expected);
}

void TestPhotoList::unlistable_folder()
{
    QTemporaryDir dir;
    write_file(dir.filePath("file.jpg"), "x");
    PhotoListing missing = list_photos(QFile::encodeName(dir.filePath("gone")));
    QVERIFY(missing.paths.isEmpty());
    QVERIFY2(missing.error.contains("No such file or directory") && missing.error.contains(dir.filePath("gone")),
             qPrintable(missing.error));
    PhotoListing not_dir = list_photos(QFile::encodeName(dir.filePath("file.jpg")));
    QVERIFY2(not_dir.error.contains("Not a directory"), qPrintable(not_dir.error));
}

void TestPhotoList::join()
{
    QCOMPARE(join_path("/photos", "a.jpg"), QByteArray("/photos/a.jpg"));
    QCOMPARE(join_path("/", "a.jpg"), QByteArray("/a.jpg"));
    QCOMPARE(printable_path("/a\nb.jpg"), QStringLiteral("/a\\x0ab.jpg"));
}

void TestPhotoList::name_not_utf8_is_kept()
{
    QTemporaryDir dir;
    QByteArray name = QFile::encodeName(dir.path()) + "/caf\xE9.jpg"; // Latin-1, not UTF-8
    FILE *f = std::fopen(name.constData(), "w");
    QVERIFY(f);
    std::fclose(f);
    PhotoListing result = list_photos(QFile::encodeName(dir.path()));
    QCOMPARE(result.paths, QList<QByteArray>{name});
    QVERIFY(QFile::exists(QFile::decodeName(result.paths[0])) || ::access(result.paths[0].constData(), F_OK) == 0);
}

QTEST_GUILESS_MAIN(TestPhotoList)
#include "test_photo_list.moc"
