#include "decoder/image/photo_geometry.h"
#include "slideshow/fade_shape.h"
#include "slideshow/scaling.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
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
    void fade_as_python_reads_it_data();
    void fade_as_python_reads_it();
    void fade_header_of_another_form_data();
    void fade_header_of_another_form();
};

namespace {

struct Run {
    int status = -1;
    QByteArray out, err;
};

// tests/tools/fade_shape.py BASE [HEADER]
Run read_by_python(double base, const QString &header = {})
{
    QStringList args{QStringLiteral(SEBOM_SOURCE_DIR "/tests/tools/fade_shape.py"), QString::number(base)};
    if (!header.isEmpty())
        args << header;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), args);
    Run run;
    // Under emulation Python takes seconds to start.
    if (python.waitForFinished(120000) && python.exitStatus() == QProcess::NormalExit)
        run.status = python.exitCode();
    run.out = python.readAllStandardOutput();
    run.err = python.readAllStandardError();
    return run;
}

} // namespace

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
    const std::array<double, FADE_STEPS> steps = fade_opacities(base);
    QCOMPARE(qsizetype(steps.size()), expected.size());
    for (int i = 0; i < FADE_STEPS; ++i)
        QVERIFY2(qFuzzyCompare(steps[i], expected[i]), qPrintable(QStringLiteral("step %1: %2").arg(i).arg(steps[i])));
}

void TestScaling::fade_as_python_reads_it_data()
{
    fade_data();
}

// The bench and the arm64 machine's real-window check find fades with the
// shape Python reads from the header: it must be the window's, to the bit.
void TestScaling::fade_as_python_reads_it()
{
    QFETCH(double, base);
    const Run run = read_by_python(base);
    QVERIFY2(run.status == 0, run.err.constData());
    const QJsonObject shape = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(shape.value("steps").toInt(), FADE_STEPS);
    QCOMPARE(shape.value("change_step").toInt(), FADE_CHANGE_STEP);
    QCOMPARE(shape.value("step_rest_ms").toInt(), FADE_STEP_REST_MS);
    const QJsonArray values = shape.value("opacities").toArray();
    const std::array<double, FADE_STEPS> steps = fade_opacities(base);
    QCOMPARE(values.size(), qsizetype(steps.size()));
    for (int i = 0; i < FADE_STEPS; ++i)
        QVERIFY2(values[i].toDouble() == steps[i],
                 qPrintable(QStringLiteral("step %1: %2, not %3").arg(i).arg(values[i].toDouble(), 0, 'g', 17).arg(steps[i], 0, 'g', 17)));
}

void TestScaling::fade_header_of_another_form_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("changed");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("a float literal") << QByteArray("FADE_FLOOR = 0.5;") << QByteArray("FADE_FLOOR = 0.5f;")
                                     << QByteArray("not 'inline constexpr");
    QTest::newRow("worked out") << QByteArray("FADE_STEPS = 16;") << QByteArray("FADE_STEPS = 2 * FADE_CHANGE_STEP;")
                                << QByteArray("not 'inline constexpr");
    QTest::newRow("renamed") << QByteArray("FADE_STEP_REST_MS") << QByteArray("FADE_REST_MS")
                             << QByteArray("FADE_REST_MS is not one of");
    QTest::newRow("another type") << QByteArray("int FADE_CHANGE_STEP") << QByteArray("double FADE_CHANGE_STEP")
                                  << QByteArray("FADE_CHANGE_STEP declared double");
    QTest::newRow("twice") << QByteArray("inline constexpr double FADE_FLOOR = 0.5;")
                           << QByteArray("inline constexpr double FADE_FLOOR = 0.5;\ninline constexpr double FADE_FLOOR = 0.5;")
                           << QByteArray("FADE_FLOOR a second time");
    QTest::newRow("gone") << QByteArray("inline constexpr double FADE_OPACITY_STEP = 0.05;") << QByteArray()
                          << QByteArray("no FADE_OPACITY_STEP");
    QTest::newRow("photo changes outside") << QByteArray("FADE_CHANGE_STEP = 8;") << QByteArray("FADE_CHANGE_STEP = 16;")
                                           << QByteArray("outside the fade's steps");
}

// A header whose constants are not in the one form the reader knows stops
// it with what it found, rather than giving the bench other numbers.
void TestScaling::fade_header_of_another_form()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, changed);
    QFETCH(QByteArray, said);
    QFile source(QStringLiteral(SEBOM_SOURCE_DIR "/src/slideshow/fade_shape.h"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray text = source.readAll();
    QCOMPARE(text.count(line), 1);
    text.replace(line, changed);
    QTemporaryDir dir;
    QFile header(dir.filePath(QStringLiteral("fade_shape.h")));
    QVERIFY(header.open(QIODevice::WriteOnly) && header.write(text) == text.size());
    header.close();
    const Run run = read_by_python(1.0, header.fileName());
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(said), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestScaling)
#include "test_scaling.moc"
