// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/loaders/photo_decoder.h"
#include "photo_likeness.h"
#include "support.h"

#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <cmath>
#include <lcms2.h>

class TestDecoder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void formats_data();
    void formats();
    void refused_data();
    void refused();
    void matches_reference_data();
    void matches_reference();
    void reads_file_anew();
    void damaged_jpeg_data();
    void damaged_jpeg();
    void bmp_bit_fields_data();
    void bmp_bit_fields();
    void orientation_data();
    void orientation();
    void damaged_exif_data();
    void damaged_exif();
    void colour_profile_data();
    void colour_profile();

private:
    QTemporaryDir dir;
};

void TestDecoder::initTestCase()
{
    init_photo_decoder("test_decoder");
    QVERIFY(dir.isValid());
}

static QRgb centre(const QImage &img)
{
    return img.pixel(img.width() / 2, img.height() / 2);
}

static bool near(QRgb a, QColor b, int tolerance = 12)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

void TestDecoder::formats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("small jpeg fit is not enlarged") << "small.jpg" << QSize(100, 100) << false << QSize(100, 100);
    QTest::newRow("small png fill is enlarged to the box") << "small.png" << QSize(100, 100) << true << QSize(500, 700);
    QTest::newRow("landscape jpeg fit") << "land.jpg" << QSize(800, 600) << false << QSize(500, 375);
    QTest::newRow("big jpeg fit with shrink on load") << "big.jpg" << QSize(4000, 3000) << false << QSize(500, 375);
    QTest::newRow("big jpeg fill exact box") << "bigfill.jpg" << QSize(4000, 3000) << true << QSize(500, 700);
    QTest::newRow("bmp fit") << "land.bmp" << QSize(801, 601) << false << QSize(500, 375);
    QTest::newRow("bmp odd width fill") << "odd.bmp" << QSize(333, 211) << true << QSize(500, 700);
    QTest::newRow("webp fit") << "land.webp" << QSize(1600, 1200) << false << QSize(500, 375);
    QTest::newRow("webp fill") << "fill.webp" << QSize(1600, 1200) << true << QSize(500, 700);
}

void TestDecoder::formats()
{
    QFETCH(QString, name);
    QFETCH(QSize, photo);
    QFETCH(bool, fill);
    const QColor colour(30, 160, 90);
    QString path = dir.filePath(name);
    QVERIFY(save_picture(solid_picture(photo.width(), photo.height(), colour), path));
    RenderedPhoto out = render_photo(QFile::encodeName(path), {500, 700}, fill ? ScaleMode::Fill : ScaleMode::Fit);
    QCOMPARE(out.error, QString());
    QCOMPARE(out.image.format(), QImage::Format_RGB888);
    QTEST(out.image.size(), "expected");
    QVERIFY2(near(centre(out.image), colour), qPrintable(QColor(centre(out.image)).name()));
}

void TestDecoder::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty file") << QByteArray() << "not a JPEG, PNG, BMP or WebP picture";
    QTest::newRow("text renamed") << QByteArray("hello, I am not a photo\n") << "not a JPEG, PNG, BMP or WebP picture";
    QTest::newRow("SVG renamed") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>") << "not a JPEG, PNG, BMP or WebP picture";
    QTest::newRow("JPEG marker then garbage") << QByteArray("\xFF\xD8\xFF\xE0garbage garbage garbage") << "jpeg";
    QTest::newRow("PNG signature then garbage") << QByteArray("\x89PNG\r\n\x1A\ngarbage garbage garbage") << "png";
    QTest::newRow("BMP magic then garbage") << QByteArray("BMgarbage") << "BMP";
}

void TestDecoder::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QString path = dir.filePath(QStringLiteral("bad.jpg"));
    write_file(path, content);
    RenderedPhoto out = render_photo(QFile::encodeName(path), {500, 700}, ScaleMode::Fit);
    QVERIFY(out.image.isNull());
    QVERIFY2(out.error.contains(error, Qt::CaseInsensitive), qPrintable(out.error));
    QVERIFY(!out.error.contains(QLatin1Char('\n')));
}

// Pillow's Lanczos over the whole photo is the reference a viewer would show.
static QImage reference_render(const QString &path, bool fill)
{
    QString out = path + (fill ? ".fill.png" : ".fit.png");
    QString script = fill ? "from PIL import Image, ImageOps; import sys\n"
                            "im = Image.open(sys.argv[1]).convert('RGB')\n"
                            "ImageOps.fit(im, (500, 700), Image.LANCZOS).save(sys.argv[2])\n"
                          : "from PIL import Image; import sys\n"
                            "im = Image.open(sys.argv[1]).convert('RGB')\n"
                            "im.thumbnail((500, 700), Image.LANCZOS); im.save(sys.argv[2])\n";
    QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path, out});
    return QImage(out).convertToFormat(QImage::Format_RGB888);
}

void TestDecoder::matches_reference_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fill");
    for (const char *name : {"photo.jpg", "photo.png", "photo.webp", "photo.bmp"}) {
        QTest::addRow("%s fit", name) << QString::fromLatin1(name) << false;
        QTest::addRow("%s fill", name) << QString::fromLatin1(name) << true;
    }
}

void TestDecoder::matches_reference()
{
    QFETCH(QString, name);
    QFETCH(bool, fill);
    QString path = dir.filePath(name);
    if (!QFile::exists(path))
        QVERIFY(save_picture(photo_like(3000, 2000), path));
    RenderedPhoto ours = render_photo(QFile::encodeName(path), {500, 700}, fill ? ScaleMode::Fill : ScaleMode::Fit);
    QCOMPARE(ours.error, QString());
    QImage reference = reference_render(path, fill);
    QVERIFY2(!reference.isNull(), "python3-pil is needed for the reference");
    QCOMPARE(ours.image.size(), reference.size());
    double db = psnr(ours.image, reference);
    qInfo("%s: %.1f dB", qPrintable(name), db);
    QVERIFY2(db >= 38.0, qPrintable(QStringLiteral("%1 dB").arg(db)));
}

// Nothing is cached: a photo replaced on disk shows its new content.
void TestDecoder::reads_file_anew()
{
    QString path = dir.filePath(QStringLiteral("changing.png"));
    QVERIFY(save_picture(solid_picture(50, 50, Qt::red), path));
    QVERIFY(near(centre(render_photo(QFile::encodeName(path), {500, 700}, ScaleMode::Fit).image), Qt::red));
    QVERIFY(save_picture(solid_picture(50, 50, Qt::blue), path));
    QVERIFY(near(centre(render_photo(QFile::encodeName(path), {500, 700}, ScaleMode::Fit).image), Qt::blue));
}

// A JPEG of picture, as libvips writes it, with a restart marker every two
// blocks as some cameras write them.
static QByteArray jpeg_with_restarts(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray packed;
    for (int y = 0; y < rgb.height(); ++y)
        packed.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    const vips::VImage image = vips::VImage::new_from_memory(packed.data(), size_t(packed.size()), rgb.width(),
                                                             rgb.height(), 3, VIPS_FORMAT_UCHAR);
    VipsBlob *blob = image.jpegsave_buffer(vips::VImage::option()->set("Q", 90)->set("restart_interval", 2));
    size_t length = 0;
    const void *data = vips_blob_get(blob, &length);
    QByteArray jpeg(static_cast<const char *>(data), qsizetype(length));
    vips_area_unref(VIPS_AREA(blob));
    return jpeg;
}

// Damage that real JPEGs carry. libjpeg reads past stray bytes and a
// misnumbered restart marker with a warning, as every viewer does, and the
// photo is shown; a file that ends early (still being copied, a download cut
// short) is skipped, and the user reads its one line after the photo's name.
// A segment cut short with markers lost after it, as in a camera's file with
// a bad block, leaves every marker after it out of step: libjpeg warns at
// each to the end, and the photo is shown as it reads it, as viewers built on
// it show it (djpeg here): the blocks it could not read grey.
void TestDecoder::damaged_jpeg_data()
{
    QTest::addColumn<bool>("stray_bytes");
    QTest::addColumn<bool>("restart_renumbered");
    QTest::addColumn<int>("markers_lost"); // after a segment cut short; none when 0
    QTest::addColumn<bool>("cut_short");
    QTest::addColumn<QString>("error");
    const QString cut = QStringLiteral("JPEG data cut short: the file ends before the photo");
    QTest::newRow("stray bytes before the quantisation tables: shown") << true << false << 0 << false << QString();
    QTest::newRow("a restart marker renumbered: shown") << false << true << 0 << false << QString();
    QTest::newRow("a segment ended early, the markers after it out of step: shown")
        << false << false << 1 << false << QString();
    QTest::newRow("a segment ended early, four markers lost: shown as libjpeg reads it, the missing blocks grey")
        << false << false << 4 << false << QString();
    QTest::newRow("cut short in its coded data: skipped") << false << false << 0 << true << cut;
    QTest::newRow("stray bytes, then cut short: skipped, saying only the end") << true << false << 0 << true << cut;
    QTest::newRow("four markers lost, then cut short: skipped, saying only the end") << false << false << 4 << true << cut;
}

void TestDecoder::damaged_jpeg()
{
    QFETCH(bool, stray_bytes);
    QFETCH(bool, restart_renumbered);
    QFETCH(int, markers_lost);
    QFETCH(bool, cut_short);
    QFETCH(QString, error);
    const QByteArray whole = jpeg_with_restarts(photo_like(320, 240));
    QByteArray damaged = whole;
    if (stray_bytes)
        damaged.insert(damaged.indexOf("\xFF\xDB"), QByteArray("\x00\x13\x37\x42\x99", 5));
    const qsizetype scan = damaged.indexOf("\xFF\xDA");
    QVERIFY(scan > 0);
    if (restart_renumbered) {
        // The third restart marker after the scan's start, numbered four on from its place.
        qsizetype marker = scan;
        for (int i = 0; i < 3; ++i) {
            do
                marker = damaged.indexOf('\xFF', marker + 1);
            while (marker > 0 && (uchar(damaged[marker + 1]) & 0xF8) != 0xD0);
            QVERIFY(marker > 0);
        }
        damaged[marker + 1] = char(0xD0 | ((uchar(damaged[marker + 1]) + 4) & 7));
    }
    if (markers_lost > 0) {
        // The second half of one segment's coded data and the restart markers
        // after it are gone, with the segments between them, as in a camera's
        // file with a bad block: the decoder meets a marker early, and then
        // one it did not expect. Four lost leave every later one four out of
        // step, as in the camera file that showed it ("found marker 0xd1
        // instead of RST5").
        QList<qsizetype> markers;
        for (qsizetype at = damaged.indexOf('\xFF', scan + 2); at > 0; at = damaged.indexOf('\xFF', at + 1))
            if ((uchar(damaged[at + 1]) & 0xF8) == 0xD0)
                markers.append(at);
        QVERIFY(markers.size() > 100); // enough warnings for libvips to give up on the photo
        const qsizetype start = markers[4] + 2, end = markers[4 + markers_lost] + 2;
        qsizetype middle = start + (markers[5] - start) / 2;
        if (uchar(damaged[middle - 1]) == 0xFF) // never between a coded 0xFF and the 0 stuffed after it
            --middle;
        damaged.remove(middle, end - middle);
    }
    if (cut_short)
        damaged.truncate(scan + (damaged.size() - scan) / 2);
    const QString path = dir.filePath(QStringLiteral("damaged.jpg")), whole_path = dir.filePath(QStringLiteral("whole.jpg"));
    write_file(path, damaged);
    write_file(whole_path, whole);

    RenderedPhoto out = render_photo(QFile::encodeName(path), {500, 700}, ScaleMode::Fit);
    QCOMPARE(out.error, error);
    if (!error.isEmpty()) {
        QVERIFY(out.image.isNull());
        return;
    }
    RenderedPhoto reference = render_photo(QFile::encodeName(whole_path), {500, 700}, ScaleMode::Fit);
    QCOMPARE(reference.error, QString());
    QCOMPARE(out.image.size(), reference.image.size());
    if (markers_lost < 4) {
        // Resynchronising may cost a few blocks; rows never decoded would not pass.
        const double db = psnr(out.image, reference.image);
        QVERIFY2(db >= 30.0, qPrintable(QStringLiteral("%1 dB against the undamaged photo").arg(db)));
        return;
    }
    // The photo is small enough to be shown at its own size, pixel for pixel
    // as libjpeg's own program decodes it.
    QCOMPARE(out.image.size(), QSize(320, 240));
    QProcess djpeg;
    djpeg.start(QStringLiteral("djpeg"), {QStringLiteral("-ppm"), path});
    QVERIFY2(djpeg.waitForFinished(30'000), "djpeg (libjpeg-turbo-progs) did not run");
    const QImage libjpeg =
        QImage::fromData(djpeg.readAllStandardOutput(), "PPM").convertToFormat(QImage::Format_RGB888);
    QCOMPARE(libjpeg.size(), out.image.size());
    const double db = psnr(out.image, libjpeg);
    QVERIFY2(db >= 45.0, qPrintable(QStringLiteral("%1 dB against libjpeg's own decoding").arg(db)));
    // Everything after the cut stands four segments (eight blocks of 8 x 8
    // pixels) early, so the last eight blocks of the bottom row, which the
    // file no longer holds, are grey: not black, not the garbage of rows
    // never decoded.
    for (int x = 320 - 8 * 8 + 4; x < 320; x += 8) {
        const QRgb pixel = out.image.pixel(x, 240 - 4);
        QVERIFY2(near(pixel, QColor(128, 128, 128), 4),
                 qPrintable(QStringLiteral("(%1, %2, %3) at x %4").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel)).arg(x)));
    }
    QVERIFY(!near(out.image.pixel(320 - 8 * 8 - 4, 240 - 4), QColor(128, 128, 128), 16));
}

static const QList<QColor> WHITE_PRIMARIES_BLACK = {Qt::white, Qt::red, Qt::green, Qt::blue, Qt::black};

static QByteArray little_endian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
    return out;
}

// A 5 x 2 BMP of pixels of the given bits (16 or 32), with red, green and
// blue at masks: its top row WHITE_PRIMARIES_BLACK, its bottom row the same
// backwards. The masks are written down when stored, else they are the ones
// the bits imply. info_size is 40, or 108 for a version 4 header that holds
// the masks itself.
static QByteArray bit_field_bmp(int bits, const QList<quint32> &masks, bool stored, int info_size)
{
    QByteArray rows;
    for (bool bottom : {true, false}) {
        QByteArray row;
        for (int i = 0; i < WHITE_PRIMARIES_BLACK.size(); ++i) {
            const QColor c = WHITE_PRIMARIES_BLACK[bottom ? WHITE_PRIMARIES_BLACK.size() - 1 - i : i];
            row += little_endian((c.red() ? masks[0] : 0) | (c.green() ? masks[1] : 0) | (c.blue() ? masks[2] : 0),
                                 bits / 8);
        }
        rows += row + QByteArray((4 - row.size() % 4) % 4, '\0');
    }
    QByteArray info = little_endian(quint32(info_size), 4) + little_endian(5, 4) + little_endian(2, 4)
                      + little_endian(1, 2) + little_endian(quint32(bits), 2) + little_endian(stored ? 3 : 0, 4)
                      + little_endian(quint32(rows.size()), 4) + QByteArray(16, '\0');
    if (stored || info_size > 40)
        info += little_endian(masks[0], 4) + little_endian(masks[1], 4) + little_endian(masks[2], 4);
    info += QByteArray(std::max(0, info_size - int(info.size())), '\0');
    const quint32 offset = quint32(14 + info.size());
    return "BM" + little_endian(offset + quint32(rows.size()), 4) + little_endian(0, 4) + little_endian(offset, 4)
           + info + rows;
}

// Every colour of a bit-field BMP spans 0 to 255, whatever its width: a
// 5-bit colour widened by a shift alone would make white 248, and one wider
// than a byte must still reach 255.
void TestDecoder::bmp_bit_fields_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QList<quint32>>("masks"); // red, green, blue
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("info_size");
    QTest::newRow("16-bit 5-5-5, the masks implied") << 16 << QList<quint32>{0x7C00, 0x03E0, 0x001F} << false << 40;
    QTest::newRow("16-bit 5-6-5") << 16 << QList<quint32>{0xF800, 0x07E0, 0x001F} << true << 40;
    QTest::newRow("16-bit 5-6-5, a version 4 header") << 16 << QList<quint32>{0xF800, 0x07E0, 0x001F} << true << 108;
    QTest::newRow("16-bit 4-4-4, the top bits unused") << 16 << QList<quint32>{0x0F00, 0x00F0, 0x000F} << true << 40;
    QTest::newRow("16-bit 3-3-2") << 16 << QList<quint32>{0x00E0, 0x001C, 0x0003} << true << 40;
    QTest::newRow("16-bit 1-7-8") << 16 << QList<quint32>{0x8000, 0x7F00, 0x00FF} << true << 40;
    QTest::newRow("32-bit 8-8-8, the masks implied") << 32 << QList<quint32>{0xFF0000, 0x00FF00, 0x0000FF} << false << 40;
    QTest::newRow("32-bit 10-10-10, wider than a byte")
        << 32 << QList<quint32>{0x3FF00000, 0x000FFC00, 0x000003FF} << true << 40;
    QTest::newRow("32-bit 8-16-8, red in the top byte")
        << 32 << QList<quint32>{0xFF000000, 0x00FFFF00, 0x000000FF} << true << 40;
}

void TestDecoder::bmp_bit_fields()
{
    QFETCH(int, bits);
    QFETCH(QList<quint32>, masks);
    QFETCH(bool, stored);
    QFETCH(int, info_size);
    const QString path = dir.filePath(QStringLiteral("bit-fields.bmp"));
    write_file(path, bit_field_bmp(bits, masks, stored, info_size));
    // A fit shows the five columns; a fill of 3 x 2 the middle three, read
    // from part way along the rows.
    for (auto [box, mode, first] : {std::tuple{QSize(500, 700), ScaleMode::Fit, 0}, {QSize(3, 2), ScaleMode::Fill, 1}}) {
        RenderedPhoto out = render_photo(QFile::encodeName(path), box, mode);
        QCOMPARE(out.error, QString());
        const int width = 5 - 2 * first;
        QCOMPARE(out.image.size(), QSize(width, 2));
        for (int x = 0; x < width; ++x) {
            QCOMPARE(out.image.pixelColor(x, 0), WHITE_PRIMARIES_BLACK[first + x]);
            QCOMPARE(out.image.pixelColor(x, 1), WHITE_PRIMARIES_BLACK[4 - first - x]);
        }
    }
}

// An EXIF block holding one tag, the orientation, as a camera writes it.
static QByteArray exif_orientation(int orientation)
{
    QByteArray exif("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
    return exif + char(orientation >> 8) + char(orientation) + QByteArray(6, '\0');
}

// Qt writes no EXIF: Pillow encodes the picture, by the path's ending, with
// exif as its EXIF block.
static bool save_with_exif(const QImage &picture, const QString &path, const QByteArray &exif)
{
    QString source = path + QStringLiteral(".src.png");
    if (!picture.save(source, "PNG"))
        return false;
    QString script = QStringLiteral("from PIL import Image; import sys\n"
                                    "kind = {'jpg': 'JPEG', 'png': 'PNG', 'webp': 'WEBP'}[sys.argv[2][-4:].strip('.')]\n"
                                    "Image.open(sys.argv[1]).save(sys.argv[2], kind, quality=95, "
                                    "exif=bytes.fromhex(sys.argv[3]))\n");
    int code = QProcess::execute(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"), script, source, path, QString::fromLatin1(exif.toHex())});
    QFile::remove(source);
    return code == 0;
}

static const QList<std::pair<QChar, QColor>> QUADRANT_COLOURS = {
    {u'R', QColor(220, 30, 30)}, {u'G', QColor(30, 200, 30)}, {u'B', QColor(30, 30, 220)}, {u'W', QColor(240, 240, 240)}};

// Four flat quadrants; corners names their colours top left, top right,
// bottom left, bottom right.
static QImage quadrants(QSize size, const QString &corners)
{
    QImage img(size, QImage::Format_RGB888);
    QPainter p(&img);
    for (int i = 0; i < 4; ++i) {
        auto colour = std::find_if(QUADRANT_COLOURS.begin(), QUADRANT_COLOURS.end(),
                                   [&](const auto &c) { return c.first == corners[i]; });
        p.fillRect(i % 2 * size.width() / 2, i / 2 * size.height() / 2, size.width() / 2, size.height() / 2,
                   colour->second);
    }
    return img;
}

// The colours in the middle of the shown image's quadrants, named as quadrants() names them.
static QString corner_colours(const QImage &img)
{
    QString corners;
    for (int i = 0; i < 4; ++i) {
        QRgb pixel = img.pixel((1 + 2 * (i % 2)) * img.width() / 4, (1 + 2 * (i / 2)) * img.height() / 4);
        QChar letter = u'?';
        for (const auto &[name, colour] : QUADRANT_COLOURS)
            if (near(pixel, colour, 40))
                letter = name;
        corners += letter;
    }
    return corners;
}

// The upright photo is a 1200x1800 portrait; for each tag, the rows give the
// picture the file stores, so that turning it by the tag shows red, green,
// blue and white from the top left.
void TestDecoder::orientation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("fill");
    const struct {
        int orientation;
        const char *stored;
        const char *what;
    } tags[] = {{1, "RGBW", "as stored"},
                {2, "GRWB", "mirrored left to right"},
                {3, "WBGR", "upside down"},
                {4, "BWRG", "mirrored top to bottom"},
                {5, "RBGW", "on its side, mirrored"},
                {6, "GWRB", "turned a quarter clockwise to show"},
                {7, "WGBR", "on its side the other way, mirrored"},
                {8, "BRWG", "turned a quarter anticlockwise to show"}};
    for (const auto &tag : tags) {
        for (bool fill : {false, true}) {
            QTest::addRow("JPEG orientation %d, %s, %s", tag.orientation, tag.what, fill ? "fill" : "fit")
                << QStringLiteral("o%1.jpg").arg(tag.orientation) << tag.orientation << tag.stored << fill;
        }
    }
    QTest::newRow("PNG eXIf chunk, orientation 6, fit") << "o6.png" << 6 << "GWRB" << false;
    QTest::newRow("PNG eXIf chunk, orientation 6, fill") << "o6.png" << 6 << "GWRB" << true;
    QTest::newRow("WebP EXIF chunk, orientation 8, fit") << "o8.webp" << 8 << "BRWG" << false;
    QTest::newRow("WebP EXIF chunk, orientation 5, fill") << "o5.webp" << 5 << "RBGW" << true;
}

void TestDecoder::orientation()
{
    QFETCH(QString, name);
    QFETCH(int, orientation);
    QFETCH(QString, stored);
    QFETCH(bool, fill);
    QString path = dir.filePath(name);
    const QSize upright(1200, 1800);
    if (!QFile::exists(path))
        QVERIFY(save_with_exif(quadrants(orientation >= 5 ? upright.transposed() : upright, stored), path,
                               exif_orientation(orientation)));
    RenderedPhoto out = render_photo(QFile::encodeName(path), {500, 700}, fill ? ScaleMode::Fill : ScaleMode::Fit);
    QCOMPARE(out.error, QString());
    QCOMPARE(out.image.size(), fill ? QSize(500, 700) : QSize(467, 700));
    QCOMPARE(corner_colours(out.image), QStringLiteral("RGBW"));
}

// A tag that cannot be read leaves the photo as stored, and never fails it.
void TestDecoder::damaged_exif_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("exif");
    QByteArray cut = exif_orientation(6).left(22);
    QByteArray no_byte_order = exif_orientation(6).replace(6, 2, "XX");
    QByteArray entries_past_end = exif_orientation(6).replace(10, 4, QByteArray("\x7f\xff\xff\xf0", 4));
    QTest::newRow("JPEG, block cut inside its one entry") << "cut.jpg" << cut;
    QTest::newRow("JPEG, orientation 0") << "zero.jpg" << exif_orientation(0);
    QTest::newRow("JPEG, orientation 9") << "nine.jpg" << exif_orientation(9);
    QTest::newRow("PNG, byte order neither II nor MM") << "no-byte-order.png" << no_byte_order;
    QTest::newRow("PNG, block cut inside its one entry") << "cut.png" << cut;
    QTest::newRow("WebP, entries said to lie past the block's end") << "past-end.webp" << entries_past_end;
}

void TestDecoder::damaged_exif()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, exif);
    QString path = dir.filePath(QStringLiteral("damaged-exif-") + name);
    QVERIFY(save_with_exif(quadrants({1800, 1200}, QStringLiteral("RGBW")), path, exif));
    RenderedPhoto out = render_photo(QFile::encodeName(path), {500, 700}, ScaleMode::Fit);
    QCOMPARE(out.error, QString());
    QCOMPARE(out.image.size(), QSize(500, 333));
    QCOMPARE(corner_colours(out.image), QStringLiteral("RGBW"));
}

// Where the test's colour profiles come from: Ghostscript's, from Debian's
// libgs-common; sRGB and a linear grey made here with LittleCMS; the standard
// CMYK one from the decoder.
static const QString GHOSTSCRIPT_PROFILES = QStringLiteral("/usr/share/color/icc/ghostscript/");

static QByteArray saved_profile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A grey profile whose values are linear light: stored as in sRGB, every
// mid grey would come out far too dark.
static QByteArray linear_grey_profile()
{
    cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
    QByteArray bytes = saved_profile(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    return bytes;
}

// Saturated colours that print in CMYK too, and a mid grey, in 3 x 2 patches.
static const QList<QColor> PATCHES = {QColor(200, 60, 50), QColor(60, 150, 70), QColor(40, 80, 170),
                                      QColor(230, 200, 60), QColor(170, 70, 160), QColor(128, 128, 128)};

static QImage patches(bool grey)
{
    QImage img(600, 400, QImage::Format_RGB888);
    QPainter p(&img);
    for (int i = 0; i < PATCHES.size(); ++i) {
        const QColor c = PATCHES[i];
        // Grey by the luminance of sRGB, near enough for a grey photo of it.
        const int y = qRound(0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue());
        p.fillRect(i % 3 * 200, i / 3 * 200, 200, 200, grey ? QColor(y, y, y) : c);
    }
    return img;
}

// The mean colour of a patch's middle, in an image of the patches at any size.
static QColor patch_colour(const QImage &img, int i)
{
    const int cx = (2 * (i % 3) + 1) * img.width() / 6, cy = (2 * (i / 3) + 1) * img.height() / 4;
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - 5; y <= cy + 5; ++y)
        for (int x = cx - 5; x <= cx + 5; ++x, ++n) {
            const QRgb pixel = img.pixel(x, y);
            r += qRed(pixel), g += qGreen(pixel), b += qBlue(pixel);
        }
    return QColor(r / n, g / n, b / n);
}

// CIE 1976 colour difference of two sRGB colours.
static double delta_e(QColor a, QColor b)
{
    auto lab = [](QColor c) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        const double r = linear(c.redF()), g = linear(c.greenF()), bl = linear(c.blueF());
        const double xyz[3] = {(0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047, 0.2126 * r + 0.7152 * g + 0.0722 * bl,
                               (0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883};
        double f[3];
        for (int i = 0; i < 3; ++i)
            f[i] = xyz[i] > 216.0 / 24389 ? std::cbrt(xyz[i]) : (24389.0 / 27 * xyz[i] + 16) / 116;
        return std::array<double, 3>{116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
    };
    const auto p = lab(a), q = lab(b);
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

static QString colour_text(QColor c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// How a row's photo is made from the sRGB patches: the profile its colours
// are converted into, how (RGB, CMYK or L), and the bytes embedded instead
// of that profile's own ("none" for no profile at all).
struct Stored {
    QString profile;
    QString mode;
    QString embed;
};
Q_DECLARE_METATYPE(Stored)

// What the patches must show: the sRGB original; the original as the
// photo's profile can hold it (CMYK prints fewer colours than sRGB shows);
// the values as stored.
enum class Expect { Original, Printable, Stored };
Q_DECLARE_METATYPE(Expect)

void TestDecoder::colour_profile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<double>("max_delta_e");
    const QString a98 = GHOSTSCRIPT_PROFILES + "a98.icc", romm = GHOSTSCRIPT_PROFILES + "rommrgb.icc",
                  swop = GHOSTSCRIPT_PROFILES + "default_cmyk.icc";

    QTest::newRow("Adobe RGB JPEG") << "a98.jpg" << Stored{a98, "RGB", {}} << "" << Expect::Original << 2.5;
    QTest::newRow("ProPhoto (ROMM) PNG") << "romm.png" << Stored{romm, "RGB", {}} << "" << Expect::Original << 1.5;
    QTest::newRow("ProPhoto (ROMM) WebP") << "romm.webp" << Stored{romm, "RGB", {}} << "" << Expect::Original << 1.5;
    QTest::newRow("Adobe RGB 16-bit PNG") << "a98-16.png" << Stored{a98, "RGB16", {}} << "" << Expect::Original << 1.5;
    QTest::newRow("CMYK JPEG with its profile (Adobe, inverted)")
        << "swop.jpg" << Stored{swop, "CMYK", {}} << "" << Expect::Printable << 2.5;
    QTest::newRow("CMYK JPEG without a profile") << "plain-cmyk.jpg" << Stored{"standard cmyk", "CMYK", "none"} << ""
                                                 << Expect::Printable << 2.5;
    QTest::newRow("grey JPEG with a linear grey profile")
        << "grey.jpg" << Stored{"linear grey", "L", {}} << "" << Expect::Original << 2.5;
    QTest::newRow("sRGB-tagged PNG") << "srgb.png" << Stored{"sRGB", "RGB", {}} << "" << Expect::Original << 0.5;
    QTest::newRow("untagged PNG") << "untagged.png" << Stored{"sRGB", "RGB", "none"} << "" << Expect::Stored << 0.0;
    QTest::newRow("profile cut short shows as stored")
        << "cut.jpg" << Stored{a98, "RGB", "cut a98"} << "" << Expect::Stored << 0.0;
    QTest::newRow("CMYK profile on an RGB photo shows as stored")
        << "mismatch.jpg" << Stored{a98, "RGB", swop} << "" << Expect::Stored << 0.0;
    QTest::newRow("Adobe RGB photo on an Adobe RGB screen shows as stored")
        << "a98-screen.png" << Stored{a98, "RGB", {}} << a98 << Expect::Stored << 0.5;
    QTest::newRow("ProPhoto photo, a CMYK screen profile counts as sRGB")
        << "romm-cmyk-screen.png" << Stored{romm, "RGB", {}} << swop << Expect::Original << 1.5;
}

void TestDecoder::colour_profile()
{
    QFETCH(QString, name);
    QFETCH(Stored, stored);
    QFETCH(QString, screen);
    QFETCH(Expect, expect);
    QFETCH(double, max_delta_e);
    const bool grey = stored.mode == QLatin1String("L");
    const QString source = dir.filePath(name + ".src.png");
    QVERIFY(patches(grey).save(source));
    auto file_of = [&](const QString &what, const QByteArray &bytes) {
        const QString path = dir.filePath(name + "." + what + ".icc");
        write_file(path, bytes);
        return path;
    };
    QString profile = stored.profile;
    if (profile == QLatin1String("linear grey"))
        profile = file_of("grey", linear_grey_profile());
    else if (profile == QLatin1String("standard cmyk"))
        profile = file_of("cmyk", standard_cmyk_profile());
    QString embed = stored.embed;
    if (embed == QLatin1String("cut a98"))
        embed = file_of("cut", read_file(stored.profile).left(300));
    const QString path = dir.filePath(name);
    if (stored.mode == QLatin1String("RGB16")) {
        // Pillow writes no 16-bit RGB: Qt converts and tags it.
        QImage wide = QImage(source).convertToFormat(QImage::Format_RGBX64);
        wide.setColorSpace(QColorSpace::SRgb);
        wide.convertToColorSpace(QColorSpace::fromIccProfile(read_file(profile)));
        QVERIFY(wide.colorSpace().isValid());
        QVERIFY(wide.save(path));
    } else {
        QStringList args{QFINDTESTDATA("tools/save_in_profile.py"), source, path, profile, stored.mode};
        if (!embed.isEmpty())
            args << "--embed" << embed;
        if (expect == Expect::Printable)
            args << "--round-trip" << path + ".printable.png";
        QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/python3"), args), 0);
    }

    RenderedPhoto out = render_photo(QFile::encodeName(path), {500, 700}, ScaleMode::Fit,
                                     screen.isEmpty() ? QByteArray() : read_file(screen));
    QCOMPARE(out.error, QString());
    QCOMPARE(out.image.size(), QSize(500, 333));
    // Qt's reader leaves the stored values as they are.
    const QImage as_stored = QImage(path).convertToFormat(QImage::Format_RGB888);
    const QImage expected_image = expect == Expect::Original    ? patches(grey)
                                  : expect == Expect::Printable ? QImage(path + ".printable.png")
                                                                : as_stored;
    for (int i = 0; i < PATCHES.size(); ++i) {
        const QColor shown = patch_colour(out.image, i);
        const QColor expected = patch_colour(expected_image, i);
        const double difference = delta_e(shown, expected);
        QVERIFY2(difference <= max_delta_e, qPrintable(QStringLiteral("patch %1: shown %2, expected %3: ΔE %4")
                                                           .arg(i)
                                                           .arg(colour_text(shown), colour_text(expected))
                                                           .arg(difference, 0, 'f', 1)));
    }
}

QTEST_GUILESS_MAIN(TestDecoder)
#include "test_decoder.moc"
