#include "decoder/image/photo_geometry.h"
#include "slideshow/scaling.h"

#include <QtTest>

class TestScaling : public QObject
{
    Q_OBJECT
private slots:
    void fit_data();
    void fit();
    void fill_data();
    void fill();
    void centred_data();
    void centred();
    void box();
    void fade_data();
    void fade();
};

void TestScaling::fit_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("small photo keeps its size") << QSize(100, 100) << QSize(500, 700) << QSize(100, 100);
    QTest::newRow("landscape shrinks to width") << QSize(800, 600) << QSize(500, 700) << QSize(500, 375);
    QTest::newRow("portrait shrinks to height") << QSize(3000, 6000) << QSize(500, 700) << QSize(350, 700);
    QTest::newRow("exact fit untouched") << QSize(500, 700) << QSize(500, 700) << QSize(500, 700);
    QTest::newRow("one dimension over") << QSize(501, 10) << QSize(500, 700) << QSize(500, 10);
    QTest::newRow("hairline never zero") << QSize(10000, 1) << QSize(500, 700) << QSize(500, 1);
    QTest::newRow("camera photo") << QSize(4000, 3000) << QSize(500, 700) << QSize(500, 375);
}

void TestScaling::fit()
{
    QFETCH(QSize, photo);
    QFETCH(QSize, box);
    QTEST(fit_size(photo, box), "expected");
}

void TestScaling::fill_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("square into upright box: centred strip") << QSize(100, 100) << QSize(500, 700) << QRect(14, 0, 71, 100);
    QTest::newRow("tall photo cropped top and bottom") << QSize(500, 1400) << QSize(500, 700) << QRect(0, 350, 500, 700);
    QTest::newRow("same aspect untouched") << QSize(1000, 1400) << QSize(500, 700) << QRect(0, 0, 1000, 1400);
    QTest::newRow("wide camera photo") << QSize(6144, 3840) << QSize(500, 700) << QRect(1700, 0, 2743, 3840);
}

void TestScaling::fill()
{
    QFETCH(QSize, photo);
    QFETCH(QSize, box);
    QTEST(fill_crop(photo, box), "expected");
}

void TestScaling::centred_data()
{
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("even margins kept") << QSize(333, 211) << QSize(700, 500) << QRect(19, 0, 295, 211);
    QTest::newRow("odd margin: a pixel narrower, nearer the exact width") << QSize(6144, 3840) << QSize(500, 700)
                                                                         << QRect(1701, 0, 2742, 3840);
    QTest::newRow("odd margin: a pixel wider, nearer the exact width") << QSize(100, 100) << QSize(500, 700)
                                                                      << QRect(14, 0, 72, 100);
    QTest::newRow("odd margin on the height") << QSize(500, 1401) << QSize(500, 700) << QRect(0, 350, 500, 701);
    QTest::newRow("same aspect untouched") << QSize(1000, 1400) << QSize(500, 700) << QRect(0, 0, 1000, 1400);
    QTest::newRow("hairline keeps a pixel") << QSize(2, 1000) << QSize(700, 500) << QRect(0, 499, 2, 2);
}

// The margins cut on the two ends are always equal.
void TestScaling::centred()
{
    QFETCH(QSize, photo);
    QFETCH(QSize, box);
    QRect crop = centred_crop(photo, box);
    QTEST(crop, "expected");
    QCOMPARE(crop.left(), photo.width() - 1 - crop.right());
    QCOMPARE(crop.top(), photo.height() - 1 - crop.bottom());
}

void TestScaling::box()
{
    QCOMPARE(target_box({500, 700}, {500, 700}), QSize(500, 700));
    QCOMPARE(target_box({1, 1}, {1, 1}), QSize(220, 300));
    QCOMPARE(target_box({600, 200}, {100, 100}), QSize(600, 300));
}

void TestScaling::fade_data()
{
    QTest::addColumn<double>("base");
    QTest::addColumn<QList<double>>("expected");
    QTest::newRow("opaque") << 1.0
                            << QList<double>{1.0, 0.95, 0.9, 0.85, 0.8, 0.75, 0.7, 0.65,
                                             0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85};
    QTest::newRow("translucent never above 0.8") << 0.8
                                                 << QList<double>{0.8, 0.75, 0.7, 0.65, 0.6, 0.55, 0.5, 0.5,
                                                                  0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.8};
}

void TestScaling::fade()
{
    QFETCH(double, base);
    QFETCH(QList<double>, expected);
    std::array<double, 16> steps = fade_opacities(base);
    for (int i = 0; i < 16; ++i)
        QVERIFY2(qFuzzyCompare(steps[i], expected[i]), qPrintable(QStringLiteral("step %1: %2").arg(i).arg(steps[i])));
}

QTEST_GUILESS_MAIN(TestScaling)
#include "test_scaling.moc"
