// libvips declares a member named "signals", which Qt's keyword macro would break.
#include <vips/vips8>

#include "decoder/loaders/photo_decoder.h"
#include "decoder/image/photo_geometry.h"
#include "decoder/loaders/png_inflater.h"
#include "decoder/loaders/png_unfilter.h"
#include "support.h"

#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <cmath>
#include <lcms2.h>
#include <zlib.h>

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
    void png_kinds_data();
    void png_kinds();
    void damaged_png_data();
    void damaged_png();
    void inflated_rows_data();
    void inflated_rows();
    void unfiltered_rows_data();
    void unfiltered_rows();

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

static double psnr(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y), *q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 3; ++i)
            sum += (p[i] - q[i]) * (p[i] - q[i]);
    }
    double mse = sum / (double(a.width()) * a.height() * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A photo-like picture: soft shading, sharp edges and fine texture.
static QImage photo_like(int w, int h)
{
    QImage img = test_picture(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromHsv((i * 37) % 360, 150 + i % 100, 120 + (i * 13) % 130));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF((i * 997) % w, (i * 613) % h), w / 12.0 + i * 5, h / 14.0 + i * 3);
    }
    return img;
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

using vips::VImage;

static QByteArray big_endian(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// libvips's own Lanczos over the whole photo, in 8-bit RGB, to the size our
// render has: what the decoder showed before it read PNGs itself.
static QImage libvips_render(const QString &path, QSize box, bool fill)
{
    VImage image = VImage::new_from_file(QFile::encodeName(path).constData());
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    image = image.extract_band(0, VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR);
    const QSize photo(image.width(), image.height());
    QSize out = fit_size(photo, box);
    if (fill) {
        const QRect crop = centred_crop(photo, box);
        image = image.extract_area(crop.x(), crop.y(), crop.width(), crop.height());
        out = box;
    }
    image = image.resize(double(out.width()) / image.width(),
                         VImage::option()->set("vscale", double(out.height()) / image.height())->set("kernel", VIPS_KERNEL_LANCZOS3));
    image = image.extract_area(0, 0, std::min(out.width(), image.width()), std::min(out.height(), image.height()))
                .embed(0, 0, out.width(), out.height(), VImage::option()->set("extend", VIPS_EXTEND_COPY));
    size_t size = 0;
    void *pixels = image.write_to_memory(&size);
    QImage rgb(static_cast<uchar *>(pixels), out.width(), out.height(), out.width() * 3, QImage::Format_RGB888, g_free,
               pixels);
    return rgb;
}

// A PNG chunk, its checksum and all.
static QByteArray png_chunk(const QByteArray &kind, const QByteArray &data)
{
    const QByteArray body = kind + data;
    const auto crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return big_endian(quint32(data.size())) + body + big_endian(crc);
}

// photo_like's picture of the given size as a PNG of one kind, written by libvips.
static QByteArray png_of_kind(const QString &kind, QSize size)
{
    const QImage picture = photo_like(size.width(), size.height());
    QByteArray packed;
    for (int y = 0; y < picture.height(); ++y)
        packed.append(reinterpret_cast<const char *>(picture.constScanLine(y)), qsizetype(picture.width()) * 3);
    VImage rgb = VImage::new_from_memory(packed.data(), size_t(packed.size()), size.width(), size.height(), 3,
                                         VIPS_FORMAT_UCHAR)
                     .copy_memory();
    // Alpha that runs from clear to opaque across the photo, where it must leave the colours alone.
    VImage alpha = VImage::xyz(size.width(), size.height()).extract_band(0).linear(255.0 / size.width(), 0).cast(VIPS_FORMAT_UCHAR);
    VImage grey = rgb.colourspace(VIPS_INTERPRETATION_B_W);
    auto options = VImage::option();
    VImage image = rgb;
    if (kind == "RGB with alpha")
        image = rgb.bandjoin(alpha);
    else if (kind == "RGB, 16 bits")
        image = rgb.colourspace(VIPS_INTERPRETATION_RGB16);
    else if (kind == "RGB with alpha, 16 bits")
        image = rgb.colourspace(VIPS_INTERPRETATION_RGB16)
                    .bandjoin(alpha.cast(VIPS_FORMAT_USHORT).linear(257.0, 0).cast(VIPS_FORMAT_USHORT));
    else if (kind == "grey")
        image = grey;
    else if (kind == "grey with alpha")
        image = grey.bandjoin(alpha);
    else if (kind == "grey, 16 bits")
        image = grey.colourspace(VIPS_INTERPRETATION_GREY16);
    else if (kind == "grey, 2 bits")
        image = grey, options = options->set("bitdepth", 2);
    else if (kind == "palette with transparent colours")
        image = rgb.bandjoin(alpha), options = options->set("palette", true);
    else if (kind == "interlaced")
        options = options->set("interlace", true);
    void *data = nullptr;
    size_t length = 0;
    image.write_to_buffer(".png", &data, &length, options);
    QByteArray png(static_cast<const char *>(data), qsizetype(length));
    g_free(data);
    if (kind == "gamma 1.0 and chromaticities") {
        const QByteArray chromaticities = big_endian(31270) + big_endian(32900) + big_endian(64000) + big_endian(33000)
                                          + big_endian(30000) + big_endian(60000) + big_endian(15000) + big_endian(6000);
        png.insert(33, png_chunk("gAMA", big_endian(100000)) + png_chunk("cHRM", chromaticities));
    }
    return png;
}

// Every kind of PNG shows what libvips showed of it, whether the decoder's
// own reader shrank its rows as they came or libvips read it: an odd size,
// so that the shrink's blocks end mid-pixel, in fit and in fill.
void TestDecoder::png_kinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<double>("least_db");
    QTest::addColumn<QSize>("box");
    const struct {
        const char *kind;
        double least_db;
    } kinds[] = {{"RGB", 40}, {"RGB with alpha", 40}, {"RGB, 16 bits", 40}, {"RGB with alpha, 16 bits", 40},
                 {"grey", 40}, {"grey with alpha", 40}, {"grey, 16 bits", 40},
                 // Four levels of grey make hard steps everywhere, where a box
                 // average before the Lanczos pass differs most from Lanczos
                 // alone; levels widened wrongly would give under 10 dB.
                 {"grey, 2 bits", 33},
                 {"palette with transparent colours", 40}, {"interlaced", 40}, {"gamma 1.0 and chromaticities", 40}};
    for (const auto &k : kinds) {
        QTest::addRow("%s, fit", k.kind) << QString::fromLatin1(k.kind) << false << k.least_db << QSize(120, 90);
        QTest::addRow("%s, fill", k.kind) << QString::fromLatin1(k.kind) << true << k.least_db << QSize(120, 90);
    }
    // Less than twice the box: no box average, the Lanczos pass alone.
    for (const char *kind : {"RGB", "RGB with alpha", "RGB, 16 bits", "RGB with alpha, 16 bits", "grey, 2 bits"}) {
        QTest::addRow("%s, fit, unshrunk", kind) << QString::fromLatin1(kind) << false << 50.0 << QSize(700, 500);
        QTest::addRow("%s, fill, unshrunk", kind) << QString::fromLatin1(kind) << true << 50.0 << QSize(700, 500);
    }
}

void TestDecoder::png_kinds()
{
    QFETCH(QString, kind);
    QFETCH(bool, fill);
    QFETCH(double, least_db);
    QFETCH(QSize, box);
    const QString path = dir.filePath(QStringLiteral("kind-%1.png").arg(kind));
    if (!QFile::exists(path))
        write_file(path, png_of_kind(kind, {997, 601}));
    RenderedPhoto ours = render_photo(QFile::encodeName(path), box, fill ? ScaleMode::Fill : ScaleMode::Fit);
    QCOMPARE(ours.error, QString());
    const QImage reference = libvips_render(path, box, fill);
    QCOMPARE(ours.image.size(), reference.size());
    const double db = psnr(ours.image, reference);
    qInfo("%s: %.1f dB", qPrintable(kind), db);
    QVERIFY2(db >= least_db, qPrintable(QStringLiteral("%1 dB against libvips's Lanczos over the whole photo").arg(db)));
}

// How rebuilt_png changes a PNG's image data.
struct Rebuild {
    int chunk = 0;             // split into IDAT chunks of this many bytes (0: one chunk)
    bool empty_between = false; // with an empty IDAT chunk after each
    bool every_filter = false; // rows filtered in turn with each of PNG's five filters
    int last_filter = -1;      // the last row's filter byte
    int rows_short = 0;        // rows left out of the stream
    QByteArray after_stream{}; // bytes after the stream, inside the image data
    bool bad_idat_crc = false; // the first IDAT chunk's CRC wrong
    bool bad_end_crc = false;  // a chunk after the image data with a wrong CRC
};
Q_DECLARE_METATYPE(Rebuild)

// The PNG with its image data inflated, changed and written again.
static QByteArray rebuilt_png(const QByteArray &png, const Rebuild &how)
{
    QByteArray before, data, after;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray kind = png.mid(at + 4, 4);
        if (kind == "IDAT")
            data += png.mid(at + 8, length);
        else if (kind != "IEND")
            (data.isEmpty() ? before : after) += png.mid(at, length + 12);
        at += length + 12;
    }
    const int width = int(qFromBigEndian<quint32>(png.constData() + 16));
    const int height = int(qFromBigEndian<quint32>(png.constData() + 20));
    const int depth = png[24], kind = png[25];
    const int samples = kind == 2 ? 3 : kind == 6 ? 4 : kind == 4 ? 2 : 1;
    const qsizetype stride = 1 + qsizetype(width) * samples * depth / 8;
    QByteArray raw(stride * height, '\0');
    uLongf raw_length = uLongf(raw.size());
    if (uncompress(reinterpret_cast<Bytef *>(raw.data()), &raw_length, reinterpret_cast<const Bytef *>(data.constData()),
                   uLong(data.size())) != Z_OK || qsizetype(raw_length) != raw.size())
        qFatal("could not inflate the test PNG");
    if (how.every_filter) {
        // Row y gets filter y % 5, worked out from the pixels of libvips's
        // unfiltered rows.
        const QByteArray plain = raw;
        const int step = std::max(1, samples * depth / 8);
        for (int y = 0; y < height; ++y) {
            const auto *row = reinterpret_cast<const uchar *>(plain.constData() + y * stride + 1);
            const auto *above = y > 0 ? row - stride : nullptr;
            if (plain[y * stride] != 0)
                qFatal("libvips filtered a row of the test PNG");
            raw[y * stride] = char(y % 5);
            for (qsizetype i = 0; i < stride - 1; ++i) {
                const int a = i >= step ? row[i - step] : 0, b = above ? above[i] : 0;
                const int c = above && i >= step ? above[i - step] : 0;
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                const int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
                raw[y * stride + 1 + i] = char(row[i] - predicted[y % 5]);
            }
        }
    }
    if (how.last_filter >= 0)
        raw[raw.size() - stride] = char(how.last_filter);
    raw.chop(stride * how.rows_short);
    QByteArray packed(qsizetype(compressBound(uLong(raw.size()))), '\0');
    uLongf packed_length = uLongf(packed.size());
    compress2(reinterpret_cast<Bytef *>(packed.data()), &packed_length, reinterpret_cast<const Bytef *>(raw.constData()),
              uLong(raw.size()), 6);
    packed.resize(qsizetype(packed_length));
    packed += how.after_stream;
    QByteArray out = png.left(8) + before;
    const qsizetype part = how.chunk > 0 ? how.chunk : packed.size();
    for (qsizetype at = 0; at < packed.size(); at += part) {
        QByteArray chunk = png_chunk("IDAT", packed.mid(at, part));
        if (how.bad_idat_crc && at == 0)
            chunk[chunk.size() - 1] = char(chunk[chunk.size() - 1] ^ 1);
        out += chunk;
        if (how.empty_between)
            out += png_chunk("IDAT", {});
    }
    QByteArray text = png_chunk("tEXt", QByteArray("Comment\0after the pixels", 25));
    if (how.bad_end_crc)
        text[text.size() - 1] = char(text[text.size() - 1] ^ 1);
    return out + after + text + png_chunk("IEND", {});
}

// A PNG damaged where the reader has shrunk most of its rows already is
// refused all the same, in our own words whichever library libvips reads PNG
// with, and shows nothing: image data whose checksum fails too, though libspng
// would show it; one that only lacks its end chunk shows.
void TestDecoder::damaged_png_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("error");
    QTest::newRow("cut inside its last rows") << "cut" << "damaged PNG data";
    QTest::newRow("a byte of its last rows changed, failing its checksum") << "changed"
                                                                          << "PNG data fails its checksum";
    QTest::newRow("a filter PNG does not have, its checksums right") << "filter" << "damaged PNG data";
    QTest::newRow("no end chunk") << "no end" << "";
}

void TestDecoder::damaged_png()
{
    QFETCH(QString, damage);
    QFETCH(QString, error);
    QByteArray png = png_of_kind(QStringLiteral("RGB"), {301, 203});
    const qsizetype end = png.lastIndexOf("IEND") - 4;
    if (damage == "filter")
        png = rebuilt_png(png, {.last_filter = 5});
    else if (damage == "cut")
        png.truncate(end - 200);
    else if (damage == "changed")
        png[end - 200] = char(png[end - 200] ^ 0x55);
    else
        png.truncate(end);
    const QString path = dir.filePath(QStringLiteral("damaged-%1.png").arg(damage));
    write_file(path, png);
    RenderedPhoto out = render_photo(QFile::encodeName(path), {120, 90}, ScaleMode::Fit);
    QCOMPARE(out.error, error);
    QCOMPARE(out.image.isNull(), !error.isEmpty());
}

// The rows the inflating thread hands over are the PNG's pixels exactly,
// however its image data is cut into chunks and wherever the ring wraps;
// any damage libspng would refuse stops them, or fails the end.
void TestDecoder::inflated_rows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Rebuild>("how");
    QTest::addColumn<bool>("all_rows");
    QTest::addColumn<bool>("whole");
    QTest::newRow("one chunk") << "RGB with alpha" << Rebuild{.every_filter = true} << true << true;
    QTest::newRow("16 bits, chunks of 1000 bytes with empty ones between")
        << "RGB, 16 bits" << Rebuild{.chunk = 1000, .empty_between = true, .every_filter = true} << true << true;
    QTest::newRow("RGB with alpha, 16 bits") << "RGB with alpha, 16 bits" << Rebuild{.every_filter = true} << true << true;
    QTest::newRow("grey with alpha, chunks of 7 bytes")
        << "grey with alpha" << Rebuild{.chunk = 7, .every_filter = true} << true << true;
    QTest::newRow("grey") << "grey" << Rebuild{.every_filter = true} << true << true;
    QTest::newRow("RGB") << "RGB" << Rebuild{.every_filter = true} << true << true;
    QTest::newRow("a filter PNG does not have") << "RGB" << Rebuild{.last_filter = 5} << false << false;
    QTest::newRow("a row short") << "RGB" << Rebuild{.rows_short = 1} << false << false;
    QTest::newRow("the first image data chunk's CRC wrong") << "RGB" << Rebuild{.chunk = 5000, .bad_idat_crc = true} << false << false;
    QTest::newRow("bytes after the stream") << "RGB" << Rebuild{.after_stream = "more"} << true << false;
    QTest::newRow("a chunk after the pixels with its CRC wrong") << "RGB" << Rebuild{.bad_end_crc = true} << true << false;
}

void TestDecoder::inflated_rows()
{
    QFETCH(QString, kind);
    QFETCH(Rebuild, how);
    QFETCH(bool, all_rows);
    QFETCH(bool, whole);
    const QByteArray written = png_of_kind(kind, {997, 601});
    const QString reference_path = dir.filePath(QStringLiteral("inflated-%1.png").arg(kind));
    write_file(reference_path, written);
    const QString path = dir.filePath(QStringLiteral("inflated-%1.png").arg(QTest::currentDataTag()));
    write_file(path, rebuilt_png(written, how));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    const int width = int(qFromBigEndian<quint32>(png.constData() + 16));
    const int height = int(qFromBigEndian<quint32>(png.constData() + 20));
    const int pixel_bytes = (png[25] == 2 ? 3 : png[25] == 6 ? 4 : png[25] == 4 ? 2 : 1) * png[24] / 8;
    const size_t row_bytes = size_t(width) * size_t(pixel_bytes);
    // The pixels as libspng (inside libvips) hands them over, for a whole file.
    QByteArray expected;
    if (all_rows) {
        VImage image = VImage::new_from_file(QFile::encodeName(reference_path).constData());
        size_t length = 0;
        void *pixels = image.write_to_memory(&length);
        expected = QByteArray(static_cast<const char *>(pixels), qsizetype(length));
        g_free(pixels);
        if (png[24] == 16)
            for (qsizetype i = 0; i + 1 < expected.size(); i += 2)
                std::swap(expected[i], expected[i + 1]);
        QCOMPARE(size_t(expected.size()), row_bytes * size_t(height));
    }
    InflatedRows rows(file.handle(), png.indexOf("IDAT") - 4, height, row_bytes, pixel_bytes);
    QVERIFY(rows.start());
    int handed = 0;
    while (const uchar *row = rows.next()) {
        if (all_rows && std::memcmp(row, expected.constData() + size_t(handed) * row_bytes, row_bytes) != 0)
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(handed)));
        ++handed;
    }
    QCOMPARE(handed == height, all_rows);
    QCOMPARE(rows.finish(), whole);
}

// Every filter undone in plain C++ gives the bytes the filter was made from,
// for every size of pixel, and so does the way the decoder takes for it
// (tests/test_png_unfilter.cpp checks the vector code wherever it runs).
void TestDecoder::unfiltered_rows_data()
{
    QTest::addColumn<int>("pixel_bytes");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("pixels");
    const char *names[] = {"None", "Sub", "Up", "Average", "Paeth"};
    for (int bytes : {1, 2, 3, 4, 6, 8})
        for (int filter = 0; filter < 5; ++filter)
            for (int pixels : {1, 2, 37})
                QTest::addRow("%d-byte pixels, %s, %d pixels", bytes, names[filter], pixels) << bytes << filter << pixels;
}

enum class UnfilterCode { Plain, AsRun };

template <int BPP>
static bool unfilter_with(UnfilterCode code, int filter, uchar *row, const uchar *above, size_t n)
{
    return code == UnfilterCode::Plain ? unfilter_plain<BPP>(filter, row, above, n)
                                       : unfilter_row<BPP>(filter, row, above, n);
}

static bool unfiltered(UnfilterCode code, int pixel_bytes, int filter, uchar *row, const uchar *above, size_t n)
{
    switch (pixel_bytes) {
    case 1: return unfilter_with<1>(code, filter, row, above, n);
    case 2: return unfilter_with<2>(code, filter, row, above, n);
    case 3: return unfilter_with<3>(code, filter, row, above, n);
    case 4: return unfilter_with<4>(code, filter, row, above, n);
    case 6: return unfilter_with<6>(code, filter, row, above, n);
    case 8: return unfilter_with<8>(code, filter, row, above, n);
    }
    return false;
}

void TestDecoder::unfiltered_rows()
{
    QFETCH(int, pixel_bytes);
    QFETCH(int, filter);
    QFETCH(int, pixels);
    const size_t n = size_t(pixels) * size_t(pixel_bytes), step = size_t(pixel_bytes);
    // Bytes that reach every branch of the predictors, Paeth's ties among
    // them: random ones, then runs of equal ones.
    std::vector<uchar> wanted(n), above(n + UNFILTER_ROOM_PAST);
    quint32 seed = quint32(pixel_bytes * 131 + filter * 17 + pixels);
    const auto next_byte = [&] {
        seed = seed * 1664525u + 1013904223u;
        return uchar(seed >> 24);
    };
    for (size_t i = 0; i < n; ++i) {
        wanted[i] = i < n / 2 ? next_byte() : uchar(200);
        above[i] = i < n / 2 ? next_byte() : uchar(i % 3 ? 200 : 0);
    }
    // The row filtered as a PNG writer would.
    std::vector<uchar> filtered(n + UNFILTER_ROOM_PAST);
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= step ? wanted[i - step] : 0, b = above[i], c = i >= step ? above[i - step] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
        filtered[i] = uchar(wanted[i] - predicted[filter]);
    }
    for (UnfilterCode code : {UnfilterCode::Plain, UnfilterCode::AsRun}) {
        std::vector<uchar> row = filtered;
        QVERIFY(unfiltered(code, pixel_bytes, filter, row.data(), above.data(), n));
        QVERIFY2(std::equal(wanted.begin(), wanted.end(), row.begin()),
                 code == UnfilterCode::Plain ? "plain C++" : "as this machine runs it");
    }
    // A filter PNG does not have is refused.
    std::vector<uchar> row = filtered;
    QVERIFY(!unfiltered(UnfilterCode::Plain, pixel_bytes, 5, row.data(), above.data(), n));
}
