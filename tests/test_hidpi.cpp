// On a screen with two device pixels to the logical pixel (the offscreen
// platform's 2560 x 2048 screen of screens/hidpi.json at QT_SCALE_FACTOR=2),
// photos are scaled in device pixels and shown 1:1, while the window's sizes
// and the stored geometry stay in logical pixels.

#include "frame_fixture.h"

class TestHighDpi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fine_detail_shown_one_to_one();
    void fill_covers_the_box_in_device_pixels();
};

void TestHighDpi::initTestCase()
{
    QMainWindow probe;
    if (probe.devicePixelRatioF() != 2.0)
        QFAIL("run on a screen of device pixel ratio 2");
}

static QImage checkerboard(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
    return img;
}

void TestHighDpi::fine_detail_shown_one_to_one()
{
    FrameFixture f;
    // Fits the 1000 x 1400 device-pixel box as it is, so it must not be touched.
    QVERIFY(save_picture(checkerboard(1000, 750), f.photo("fine.png")));
    f.write_config();
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(frame->content_size(), QSize(500, 700));
    const QPixmap shown = frame->label->pixmap();
    QCOMPARE(shown.devicePixelRatio(), 2.0);
    QCOMPARE(shown.size(), QSize(1000, 750));
    QCOMPARE(shown.deviceIndependentSize().toSize(), QSize(500, 375));
    const QImage pixels = shown.toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(500, 375), QPoint(501, 375), QPoint(999, 749)})
        QCOMPARE(pixels.pixelColor(p), (p.x() + p.y()) % 2 ? QColor(Qt::white) : QColor(Qt::black));
    frame->on_close();
    QCOMPARE(f.saved().value("geometry").toString().section('+', 0, 0), QStringLiteral("500x700"));
}

void TestHighDpi::fill_covers_the_box_in_device_pixels()
{
    FrameFixture f;
    f.add_photos({"a.png"}, {100, 100});
    f.write_config({{"fit_mode", "fill"}});
    SebomPhotoFrame *frame = f.start();
    QCOMPARE(frame->label->pixmap().size(), QSize(1000, 1400));
    QCOMPARE(frame->label->pixmap().deviceIndependentSize().toSize(), QSize(500, 700));
}

QTEST_MAIN(TestHighDpi)
#include "test_hidpi.moc"
