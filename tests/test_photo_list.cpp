/*
 * Tests three stages a photo name passes through: telling a photo's kind from its bytes and its
 * name's ending, listing a folder into full paths, and checking a worker's listing reply before
 * its names are used. The listing tests work on real temporary folders, while the reply tests run
 * on bytes alone, built by the real encoder or by hand where the encoder would not produce the
 * fault wanted. Nothing is shared between tests; each makes its own folder or takes its row of
 * data.
 */
#include "contract/photo_formats.h"
#include "decoder/process/listing_worker.h"
#include "slideshow/photo_list.h"
#include "support.h"

#include <QtTest>
#include <cerrno>

// Qt Test runs the private slots as tests, and a slot whose name ends in _data fills the table for
// the slot of the same name without that ending, which then runs once per row. Renaming one of a
// pair means renaming the other.
class TestPhotoList : public QObject
{
    Q_OBJECT
private slots:
    void kind_from_first_bytes_data();
    void kind_from_first_bytes();
    void listing_data();
    void listing();
    void unlistable_folder();
    void join();
    void name_not_utf8_is_kept();
    void listing_reply_checked_data();
    void listing_reply_checked();
};

namespace {

// A folder listed as a decoder worker lists it, its names then taken as the
// window takes them.
PhotoListing list_photos(const QByteArray &folder)
{
    return photo_listing(folder, list_photo_names(folder));
}

// A listing reply as a worker would send it, written out by hand.
QByteArray names_reply(quint32 serial, const QList<QByteArray> &names, quint32 count)
{
    // Layout: four bytes of serial in the machine's own byte order, a kind byte of 0, four bytes
    // of count, then for each name a two-byte length and its bytes. One name "b.png" makes 4 + 1 +
    // 4 + 2 + 5 = 16 bytes. The count is a separate argument so that a row can make it disagree
    // with the names.
    QByteArray bytes(reinterpret_cast<const char *>(&serial), 4);
    bytes += char(0);
    bytes += QByteArray(reinterpret_cast<const char *>(&count), 4);
    for (const QByteArray &name : names) {
        const quint16 length = quint16(name.size());
        bytes += QByteArray(reinterpret_cast<const char *>(&length), 2) + name;
    }
    return bytes;
}

QByteArray error_reply(quint32 serial, qint32 code)
{
    // Kind byte 1 is followed by the error number alone, nine bytes in all.
    return QByteArray(reinterpret_cast<const char *>(&serial), 4) + char(1)
           + QByteArray(reinterpret_cast<const char *>(&code), 4);
}

} // namespace

void TestPhotoList::kind_from_first_bytes_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("kind"); // empty: none of ours
    // Heads holding a zero byte need their length given, since QByteArray would otherwise stop at
    // the first zero.
    QTest::newRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) << "jpeg";
    QTest::newRow("JPEG cut after two bytes") << QByteArray("\xFF\xD8") << "";
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << "png";
    // Only the eighth byte is wrong, 0x0B for 0x0A, so a check of the first seven would let it
    // through.
    QTest::newRow("PNG signature damaged") << QByteArray("\x89PNG\r\n\x1A\x0B") << "";
    QTest::newRow("BMP") << QByteArray("BM") << "bmp";
    QTest::newRow("WebP") << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) << "webp";
    QTest::newRow("RIFF of sound") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << "";
    // Eleven bytes, one short of the end of the tag that tells WebP from other RIFF files at
    // offset 8.
    QTest::newRow("RIFF cut short") << QByteArray("RIFF\x24\0\0\0WEB", 11) << "";
    QTest::newRow("GIF") << QByteArray("GIF89a") << "";
    QTest::newRow("nothing") << QByteArray() << "";
}

// A file's kind comes from its first bytes alone; each kind has its endings,
// and the text the user reads names them all.
void TestPhotoList::kind_from_first_bytes()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, kind);
    const std::optional<PhotoFormat> found = sniff_photo_format(head);
    // No kind found gives a null QString, which compares equal to the empty text in the table.
    QCOMPARE(found ? QString::fromLatin1(photo_format(*found).name) : QString(), kind);
    if (found)
        for (const QByteArray &ending : photo_format(*found).endings) {
            QVERIFY(has_photo_ending("photo" + ending));
            QVERIFY(has_photo_ending("PHOTO" + ending.toUpper()));
            QVERIFY(!has_photo_ending("photo" + ending + ".txt"));
        }
    QCOMPARE(photo_endings_text(), QStringLiteral("jpg, jpeg, png, bmp, webp"));
}

void TestPhotoList::listing_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("expected");

    // Sorting is by byte value: 'A' 0x41, 'D' 0x44, 'b' 0x62, 'e' 0x65. The folder e.webp is
    // listed because its name alone decides.
    QTest::newRow("upper case before lower case, sub-folder taken")
        << QStringList{"b.png", "A.JPG", "c.txt", "D.Jpeg"} << QStringList{"e.webp"}
        << QStringList{"A.JPG", "D.Jpeg", "b.png", "e.webp"};
    // "1.bmp" precedes "10.jpg" because '.' (0x2E) is below '0' (0x30), and "10.jpg" precedes
    // "2.jpg" because '1' is below '2'.
    QTest::newRow("digits compared one at a time") << QStringList{"2.jpg", "10.jpg", "1.bmp"} << QStringList{}
                                                   << QStringList{"1.bmp", "10.jpg", "2.jpg"};
    QTest::newRow("bare ending and hidden names are photos")
        << QStringList{".png", "photo.jpg.txt", "photo.gif", "x.tif", "y.jpe", ".hidden.webp"} << QStringList{}
        << QStringList{".hidden.webp", ".png"};
    QTest::newRow("Hangul after Latin by code point") << QStringList{"가.jpg", "z.jpg", "Z.BMP"} << QStringList{}
                                                      << QStringList{"Z.BMP", "z.jpg", "가.jpg"};
    // A folder without photos is a successful listing of no names, not a failure.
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
    QVERIFY2(value_of(result), qPrintable(failed(result) ? failed(result)->text : QString()));
    QStringList names;
    for (const QByteArray &path : *value_of(result)) {
        QVERIFY(path.startsWith(QFile::encodeName(dir.path()) + '/'));
        // The extra one skips the slash: for a folder "/tmp/ab" of 7 bytes, the name starts at
        // byte 8.
        names << QFile::decodeName(path.mid(QFile::encodeName(dir.path()).size() + 1));
    }
    QCOMPARE(names, expected);
}

void TestPhotoList::unlistable_folder()
{
    QTemporaryDir dir;
    write_file(dir.filePath("file.jpg"), "x");
    PhotoListing missing = list_photos(QFile::encodeName(dir.filePath("gone")));
    QVERIFY(failed(missing));
    QVERIFY2(failed(missing)->text.contains("No such file or directory") && failed(missing)->text.contains(dir.filePath("gone")),
             qPrintable(failed(missing)->text));
    QCOMPARE(failed(missing)->code, ENOENT); // a stored folder gone at start-up is passed over quietly on this
    PhotoListing not_dir = list_photos(QFile::encodeName(dir.filePath("file.jpg")));
    QVERIFY(failed(not_dir));
    QVERIFY2(failed(not_dir)->text.contains("Not a directory"), qPrintable(failed(not_dir)->text));
    QCOMPARE(failed(not_dir)->code, ENOTDIR);
}

void TestPhotoList::join()
{
    // A slash is put between folder and name unless the folder is the root, which already ends in
    // one.
    QCOMPARE(join_path("/photos", "a.jpg"), QByteArray("/photos/a.jpg"));
    QCOMPARE(join_path("/", "a.jpg"), QByteArray("/a.jpg"));
    QCOMPARE(printable_path("/a\nb.jpg"), QStringLiteral("/a\\x0ab.jpg"));
}

void TestPhotoList::name_not_utf8_is_kept()
{
    QTemporaryDir dir;
    // In UTF-8, 0xE9 must be followed by two continuation bytes, and here a '.' follows. Turning
    // the name into a QString and back would lose the byte, so the file is made with fopen and
    // compared as bytes.
    QByteArray name = QFile::encodeName(dir.path()) + "/caf\xE9.jpg"; // Latin-1, not UTF-8
    FILE *f = std::fopen(name.constData(), "w");
    QVERIFY(f);
    std::fclose(f);
    PhotoListing result = list_photos(QFile::encodeName(dir.path()));
    QVERIFY(value_of(result));
    QCOMPARE(*value_of(result), QList<QByteArray>{name});
    QVERIFY(::access(name.constData(), F_OK) == 0);
}

// What a worker says of a folder is checked before the window takes a name
// of it: each must be one photo entry of that folder, never a path elsewhere.
void TestPhotoList::listing_reply_checked_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("fault"); // empty when the reply is taken
    QTest::addColumn<QList<QByteArray>>("names");

    // Deliberately out of sorted order: the check must hand the names back in the order they came.
    const QList<QByteArray> two{"b.png", "A.JPG"};
    QTest::newRow("names, as encoded") << encode_listing_reply(7, {two, 0}) << QString() << two;
    // A reported error is still a well-formed reply, so the check takes it and gives no names.
    QTest::newRow("an error number, as encoded") << encode_listing_reply(7, {{}, 13}) << QString() << QList<QByteArray>();
    QTest::newRow("another request's serial") << encode_listing_reply(6, {two, 0}) << "for request 6 while 7" << QList<QByteArray>();
    QTest::newRow("a name that climbs out") << names_reply(7, {"../x.png"}, 1) << "other than a photo entry" << QList<QByteArray>();
    QTest::newRow("the parent folder itself") << names_reply(7, {".."}, 1) << "other than a photo entry" << QList<QByteArray>();
    QTest::newRow("a name without a photo ending") << names_reply(7, {"notes.txt"}, 1) << "other than a photo entry" << QList<QByteArray>();
    QTest::newRow("an empty name") << names_reply(7, {""}, 1) << "a name of 0 bytes" << QList<QByteArray>();
    // Both names read correctly, then no bytes are left for the third.
    QTest::newRow("more names counted than sent") << names_reply(7, two, 3) << "a name of" << QList<QByteArray>();
    QTest::newRow("bytes after the names") << names_reply(7, two, 2) + "x" << "1 bytes after" << QList<QByteArray>();
    QTest::newRow("an absurd count") << names_reply(7, {}, 0xffffffff) << "4294967295 names" << QList<QByteArray>();
    QTest::newRow("error number zero") << error_reply(7, 0) << "numbered 0" << QList<QByteArray>();
    // Byte 4 is the kind, straight after the four-byte serial.
    QTest::newRow("an unknown kind") << names_reply(7, {}, 0).replace(4, 1, "\x05") << "unknown kind 5" << QList<QByteArray>();
    QTest::newRow("too short to say anything") << QByteArray("\x07") << "a listing of 1 bytes" << QList<QByteArray>();
}

void TestPhotoList::listing_reply_checked()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, fault);
    QFETCH(QList<QByteArray>, names);
    // The serial awaited is 7 in every row, so only the row encoded with 6 fails on it.
    const Result<ListedNames> checked = check_listing_reply(reply, 7);
    const Failure *failure = failed(checked);
    if (!fault.isEmpty()) {
        QVERIFY(failure);
        QVERIFY2(failure->text.contains(fault), qPrintable(failure->text));
        // Rows with a fault end here; their empty names column is never compared.
        return;
    }
    QVERIFY2(!failure, qPrintable(failure ? failure->text : QString()));
    QCOMPARE(value_of(checked)->names, names);
}

// The guiless main runs without a display. The moc include after it is needed because the Q_OBJECT
// class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestPhotoList)
#include "test_photo_list.moc"
