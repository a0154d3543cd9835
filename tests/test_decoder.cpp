#include "slideshow/photo_decoder.h"
#include "support.h"

#include <QProcess>
#include <QtTest>
#include <cmath>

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

QTEST_GUILESS_MAIN(TestDecoder)
#include "test_decoder.moc"
