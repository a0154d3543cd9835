#include "png_unfilter_cases.h"
#include <QTest>

class TestPngUnfilter : public QObject
{
    Q_OBJECT

private slots:
    void every_way_gives_the_plain_bytes_data();
    void every_way_gives_the_plain_bytes();
    void unknown_filter_refused_data();
    void unknown_filter_refused();
};

static QByteArray bytes_of(const std::vector<uchar> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

void TestPngUnfilter::every_way_gives_the_plain_bytes_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("pixel_bytes");
    QTest::addColumn<int>("pixels");
    for (const UnfilterCase &c : unfilter_cases())
        QTest::newRow(case_name(c).c_str()) << c.filter << c.pixel_bytes << c.pixels;
}

// The plain loops give back the bytes the filter was made from, and leave the
// room past the row as it was; the vector code (built for this machine, SSE2
// or NEON), and the way the decoder takes, give the plain loops' bytes,
// whichever the decoder's table picks.
void TestPngUnfilter::every_way_gives_the_plain_bytes()
{
    QFETCH(int, filter);
    QFETCH(int, pixel_bytes);
    QFETCH(int, pixels);
    const UnfilterCase c{filter, pixel_bytes, pixels};
    const FilteredRow row = filtered_row(c);
    const QByteArray plain = bytes_of(unfiltered_by(UnfilterCode::Plain, c, row));
    QCOMPARE(plain, bytes_of(row.wanted));
    if (has_vector_code(filter))
        QCOMPARE(bytes_of(unfiltered_by(UnfilterCode::Vector, c, row)), plain);
    QCOMPARE(bytes_of(unfiltered_by(UnfilterCode::AsRun, c, row)), plain);
}

void TestPngUnfilter::unknown_filter_refused_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("pixel_bytes");
    for (int filter : {5, 255})
        for (int bytes : PIXEL_SIZES)
            QTest::addRow("filter %d, %d-byte pixels", filter, bytes) << filter << bytes;
}

// A filter byte PNG does not have fails the row, whichever way runs.
void TestPngUnfilter::unknown_filter_refused()
{
    QFETCH(int, filter);
    QFETCH(int, pixel_bytes);
    const UnfilterCase c{filter, pixel_bytes, 5};
    FilteredRow row{std::vector<uchar>(5 * size_t(pixel_bytes) + UNFILTER_ROOM_PAST, 1),
                    std::vector<uchar>(5 * size_t(pixel_bytes) + UNFILTER_ROOM_PAST, 2),
                    std::vector<uchar>(5 * size_t(pixel_bytes) + UNFILTER_ROOM_PAST, 3)};
    QCOMPARE(unfiltered_by(UnfilterCode::Plain, c, row).size(), size_t(0));
    QCOMPARE(unfiltered_by(UnfilterCode::AsRun, c, row).size(), size_t(0));
}

QTEST_APPLESS_MAIN(TestPngUnfilter)
#include "test_png_unfilter.moc"
